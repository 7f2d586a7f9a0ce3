// The two argument front-ends of the agent simulators and their one result.
//
// Every simulator has a NumPy function and an `_arrow` function with the same
// signature; one body template serves both, taking its columns through
// NumpyColumns or ArrowColumns:
//   auto lat = args.get(0, Columns::take<double>);        // while arguments are taken
//   ...
//   const auto lat_v = Columns::values(lat, "latitudes"); // after all of them, in column order
//   ...
//   return Columns::trajectories(std::move(result));   // or Columns::array(vector) per column
// A NumPy column is taken (dtype and dimension: TypeError naming the argument)
// as a copy, and then read (contiguity: TypeError). An Arrow column is imported
// and then downcast to exactly its type without nulls (ValueError).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "arrow/arrow.hpp"
#include "frame/arguments.hpp"
#include "models/shared.hpp"
#include "numpy/numpy.hpp"

namespace korvane::py {

// The four SimulatedTrajectories columns as a tuple of NumPy arrays (int64
// agent ids, float64 latitudes, float64 longitudes, int64 arrival times) that
// take over the vectors.
PyObject* trajectories_to_numpy(models::SimulatedTrajectories&& trajectories);

// The same as a tuple of Arrow arrays without nulls (Int64, Float64, Float64, Int64).
PyObject* trajectories_to_arrow(models::SimulatedTrajectories&& trajectories);

struct NumpyColumns {
    template <class T>
    using Column = numpy::Array<T>;

    template <class T>
    static Column<T> take(PyObject* obj) {
        return Column<T>::take(obj);
    }
    template <class T>
    static std::span<const T> values(const Column<T>& column, const char* /*name*/) {
        return column.values();
    }
    template <class T>
    static PyObject* array(std::vector<T>&& values) {
        return numpy::array_from_vector(std::move(values));
    }
    static PyObject* trajectories(models::SimulatedTrajectories&& t) { return trajectories_to_numpy(std::move(t)); }
};

struct ArrowColumns {
    template <class T>
    struct Column {
        arrow::ImportedArray imported;
        arrow::PrimitiveArray<T> typed;
    };

    template <class T>
    static Column<T> take(PyObject* obj) {
        return Column<T>{arrow::import_arrow(obj), {}};
    }
    template <class T>
    static std::span<const T> values(Column<T>& column, const char* name) {
        column.typed = downcast(std::move(column.imported), name, static_cast<const T*>(nullptr));
        return column.typed.values;
    }
    template <class T>
    static PyObject* array(std::vector<T>&& values) {
        return arrow::values_to_arrow(std::move(values)).to_python();
    }
    static PyObject* trajectories(models::SimulatedTrajectories&& t) { return trajectories_to_arrow(std::move(t)); }

private:
    static arrow::Float64Array downcast(arrow::ImportedArray a, const char* name, const double*) {
        return arrow::downcast_non_null_array_f64(std::move(a), name);
    }
    static arrow::Int64Array downcast(arrow::ImportedArray a, const char* name, const std::int64_t*) {
        return arrow::downcast_non_null_array_i64(std::move(a), name);
    }
    static arrow::Int32Array downcast(arrow::ImportedArray a, const char* name, const std::int32_t*) {
        return arrow::downcast_non_null_array_i32(std::move(a), name);
    }
    static arrow::UInt32Array downcast(arrow::ImportedArray a, const char* name, const std::uint32_t*) {
        return arrow::downcast_non_null_array_u32(std::move(a), name);
    }
};

// An optional column (None or absent: nothing), taken while arguments are bound.
template <class Columns, class T>
std::optional<typename Columns::template Column<T>> take_optional_column(const Arguments& args, std::size_t i) {
    std::optional<typename Columns::template Column<T>> column;
    if (args.optional(i) != nullptr) column.emplace(args.get(i, Columns::template take<T>));
    return column;
}

// Its values, read after all arguments are bound.
template <class Columns, class Column>
auto optional_values(std::optional<Column>& column, const char* name) {
    using Values = decltype(Columns::values(*column, name));
    return column ? std::optional<Values>(Columns::values(*column, name)) : std::optional<Values>();
}

// The place columns every simulator takes first: latitudes, longitudes, relevances.
template <class Columns>
struct PlaceColumns {
    using Column = typename Columns::template Column<double>;
    struct Values {
        std::span<const double> latitudes, longitudes, relevances;
    };

    explicit PlaceColumns(const Arguments& args)
        : latitudes(args.get(0, Columns::template take<double>)),
          longitudes(args.get(1, Columns::template take<double>)),
          relevances(args.get(2, Columns::template take<double>)) {}

    Values values() {
        const auto lat = Columns::values(latitudes, "latitudes");
        const auto lng = Columns::values(longitudes, "longitudes");
        return {lat, lng, Columns::values(relevances, "relevances")};
    }

    Column latitudes, longitudes, relevances;
};

}  // namespace korvane::py
