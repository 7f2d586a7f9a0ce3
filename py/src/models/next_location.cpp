// NextLocationModels(location_codes, sorted_indices, ends, order=1, backoff=True)
// and its method predict_batch. Both hold the interpreter lock: the fit runs on
// the pool while the calling thread waits, the queries on the calling thread.
#include "models/next_location_models.hpp"

#include "arrow/arrow.hpp"
#include "frame/convert.hpp"
#include "frame/gil.hpp"

namespace korvane::py {

namespace {

// Builds the result of predict_batch from the fitted per-user models. It takes arguments in two
// steps: first it imports the three Arrow arguments and reads top_k (default 1), then it converts
// them. The codes must form a UInt32 column without nulls, and the starts and ends are read as
// index slices. The four prediction vectors come back as Arrow arrays in a tuple of codes,
// probabilities, user starts and user ends.
PyObject* predict_batch_body(const NextLocationModelsClass::Value& models, const Arguments& args) {
    auto codes = args.get(0, arrow::import_arrow);
    const auto starts = args.get(1, arrow::import_arrow);
    const auto ends = args.get(2, arrow::import_arrow);
    const std::uint64_t top_k = args.get_or(3, std::uint64_t{1}, to_u64);
    // codes is moved into the downcast and is not used again, while starts and ends stay alive
    // because the slices view them.
    const auto context_codes = arrow::downcast_non_null_array_u32(std::move(codes), "context_codes");
    const auto context_starts = arrow::index_array_as_slice(starts);
    const auto context_ends = arrow::index_array_as_slice(ends);
    auto predictions =
        models::predict_next_locations(models, context_codes.values, context_starts, context_ends, top_k);
    return tuple_of({
        Ref::steal(arrow::uint32_values_to_arrow(std::move(predictions.codes)).to_python()),
        Ref::steal(arrow::float64_values_to_arrow(std::move(predictions.probs)).to_python()),
        Ref::steal(arrow::uint64_values_to_arrow(std::move(predictions.user_starts)).to_python()),
        Ref::steal(arrow::uint64_values_to_arrow(std::move(predictions.user_ends)).to_python()),
    });
}

}  // namespace

// Binds all five arguments first: the three Arrow columns, order (default 1) and backoff (default
// true). Only then does it downcast and fit. The fitted Value is one model per user, and it is
// kept for later predict_batch calls.
NextLocationModelsClass::Value NextLocationModelsClass::construct(const Arguments& args) {
    auto codes = args.get(0, arrow::import_arrow);
    const auto indices = args.get(1, arrow::import_arrow);
    const auto ends = args.get(2, arrow::import_arrow);
    const std::uint64_t order = args.get_or(3, std::uint64_t{1}, to_u64);
    const bool backoff = args.get_or(4, true, to_bool);
    const auto location_codes = arrow::downcast_non_null_array_u32(std::move(codes), "location_codes");
    const auto sorted_indices = arrow::index_array_as_slice(indices);
    const auto group_ends = arrow::index_array_as_slice(ends);
    return compute_with_lock([&] {
        return models::fit_next_location_models(location_codes.values, sorted_indices, group_ends, order, backoff);
    });
}

// Binds predict_batch_body to the class, so each call receives the stored Value alongside its
// arguments.
KORVANE_METHOD(next_location_models_predict_batch, NextLocationModelsClass, "predict_batch",
               "(context_codes, context_starts, context_ends, top_k=1)", "", predict_batch_body);

// predict_batch is the only method in the table.
PyMethodDef* NextLocationModelsClass::methods() { return method_table({&next_location_models_predict_batch}); }

}  // namespace korvane::py
