/*
 * Parses a text signature into parameter names, a required count and per-parameter None defaults,
 * then binds Python call arguments to one slot per parameter, raising the TypeErrors the
 * interpreter would. The Signature constructor runs once per callable. bind_arguments runs per
 * call: it fills positional slots in order, matches each keyword by name through bind_keyword, and
 * finally checks that every required slot is set. The vectorcall form reads keyword values from
 * the same array after the positional ones. The tuple-and-dict form also holds each dict value in
 * HeldArguments. Every message starts with the signature's full_name.
 */
#include "frame/arguments.hpp"

#include <fmt/format.h>

#include "utils/errors.hpp"

namespace korvane::py {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Splits "a, b=\"x, y\", c=(1, 2)" at top-level commas.
std::vector<std::string_view> split_parameters(std::string_view list) {
    // Quotes and brackets shield commas: depth counts brackets opened outside quotes, and quote
    // remembers the opening quote character until its match.
    std::vector<std::string_view> parts;
    int depth = 0;
    char quote = 0;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const char c = list[i];
        if (quote) {
            // A backslash inside quotes skips the next character, so an escaped quote does not end
            // the string.
            if (c == '\\') ++i;
            else if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            --depth;
        } else if (c == ',' && depth == 0) {
            // For "a, b=(1, 2)" the comma inside the parentheses is at depth 1 and kept, giving
            // the parts "a" and "b=(1, 2)".
            parts.push_back(trim(list.substr(begin, i - begin)));
            begin = i + 1;
        }
    }
    // The text after the last comma is added only if non-empty, so "()" yields no parameters and a
    // trailing comma adds none.
    if (auto last = trim(list.substr(begin)); !last.empty()) parts.push_back(last);
    return parts;
}

std::string quoted_list(const std::vector<const std::string*>& names) {
    std::string out;
    for (std::size_t k = 0; k < names.size(); ++k) {
        // Two names join with " and ", while three or more use commas with ", and " before the
        // last, as in 'a', 'b', and 'c'.
        if (k > 0) out += names.size() == 2 ? " and " : (k + 1 == names.size() ? ", and " : ", ");
        out += fmt::format("'{}'", *names[k]);
    }
    return out;
}

[[noreturn]] void too_many_positional(const Signature& sig, std::size_t given) {
    const char* verb = given == 1 ? "was" : "were";
    // With no defaults the message names one count, otherwise a range; e.g. 1 required of 3 with 4
    // given reads "takes from 1 to 3 positional arguments but 4 were given".
    if (sig.required == sig.names.size()) {
        raise_type_error(fmt::format("{} takes {} positional arguments but {} {} given", sig.full_name,
                                     sig.names.size(), given, verb));
    }
    raise_type_error(fmt::format("{} takes from {} to {} positional arguments but {} {} given", sig.full_name,
                                 sig.required, sig.names.size(), given, verb));
}

void bind_keyword(const Signature& sig, PyObject* key, PyObject* value, PyObject** slots) {
    Py_ssize_t len = 0;
    const char* text = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &len) : nullptr;
    // A non-str key and a failed UTF-8 conversion both end here; the pending conversion error is
    // cleared so the TypeError replaces it.
    if (text == nullptr) {
        PyErr_Clear();
        raise_type_error(fmt::format("{} keywords must be strings", sig.full_name));
    }
    const std::string_view name(text, static_cast<std::size_t>(len));
    for (std::size_t i = 0; i < sig.names.size(); ++i) {
        if (sig.names[i] == name) {
            // A slot already filled, positionally or by an earlier keyword, makes this a
            // duplicate.
            if (slots[i] != nullptr) {
                raise_type_error(fmt::format("{} got multiple values for argument '{}'", sig.full_name, name));
            }
            slots[i] = value;
            return;
        }
    }
    raise_type_error(fmt::format("{} got an unexpected keyword argument '{}'", sig.full_name, name));
}

void check_required(const Signature& sig, PyObject* const* slots) {
    std::vector<const std::string*> missing;
    // Only the leading required slots are checked; absent defaulted slots stay nullptr for get_or
    // to replace with its fallback.
    for (std::size_t i = 0; i < sig.required; ++i) {
        if (slots[i] == nullptr) missing.push_back(&sig.names[i]);
    }
    if (missing.empty()) return;
    raise_type_error(fmt::format("{} missing {} required positional {}: {}", sig.full_name, missing.size(),
                                 missing.size() == 1 ? "argument" : "arguments", quoted_list(missing)));
}

}  // namespace

Signature::Signature(std::string_view name, std::string_view class_name, std::string_view params) {
    // Gives "f()" for a free function or "Class.f()" for a method.
    full_name = class_name.empty() ? fmt::format("{}()", name) : fmt::format("{}.{}()", class_name, name);
    check_invariant(params.size() >= 2 && params.front() == '(' && params.back() == ')',
                    "text signature must be a parenthesised parameter list");
    bool seen_default = false;
    // The outer parentheses are stripped before splitting.
    for (std::string_view part : split_parameters(params.substr(1, params.size() - 2))) {
        const auto eq = part.find('=');
        names.emplace_back(trim(part.substr(0, eq)));
        // Only a default written exactly None after trimming is marked, which lets optional()
        // treat an explicit None as absent.
        defaults_to_none.push_back(eq != std::string_view::npos && trim(part.substr(eq + 1)) == "None");
        if (eq == std::string_view::npos) {
            // Required parameters must all precede defaulted ones, so required also equals the
            // count of leading slots check_required inspects.
            check_invariant(!seen_default, "required parameter after a default");
            ++required;
        } else {
            seen_default = true;
        }
    }
    // The bound matters because slots and held references live in fixed arrays of kMaxParameters.
    check_invariant(names.size() <= kMaxParameters, "too many parameters in a text signature");
}

void bind_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    Arguments& out) {
    const std::size_t npos = static_cast<std::size_t>(nargs);
    // Checked before copying, which keeps the writes inside slots_, since names.size() is at most
    // kMaxParameters.
    if (npos > sig.names.size()) too_many_positional(sig, npos);
    for (std::size_t i = 0; i < npos; ++i) out.slots_[i] = args[i];
    if (kwnames != nullptr) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            // Keyword values sit in args right after the positional ones, at index nargs + k.
            bind_keyword(sig, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], out.slots_.data());
        }
    }
    // Runs after keyword binding, so a required parameter given by name counts as present.
    check_required(sig, out.slots_.data());
}

void bind_arguments(const Signature& sig, PyObject* args, PyObject* kwargs, Arguments& out, HeldArguments& held) {
    const std::size_t npos = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
    if (npos > sig.names.size()) too_many_positional(sig, npos);
    for (std::size_t i = 0; i < npos; ++i) out.slots_[i] = PyTuple_GET_ITEM(args, i);
    if (kwargs != nullptr) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            bind_keyword(sig, key, value, out.slots_.data());
            // Held only after a successful bind, keeping the value alive even if the dict is
            // emptied during a later conversion.
            held.hold(value);
        }
    }
    check_required(sig, out.slots_.data());
}

}  // namespace korvane::py
