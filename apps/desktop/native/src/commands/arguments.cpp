// Decoding a call's arguments, body and headers, with the error texts the windows know.
#include <cmath>
#include <limits>

#include "commands.hpp"

namespace vondo::commands {
namespace {

using json = nlohmann::json;

// Builds the "what was found" half of a mismatch text. Scalars show their value, so 5 gives
// "integer `5`" and true gives "boolean `true`", while arrays and objects give only their type and
// never their contents.
std::string kind_of(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      // dump() already puts the string in quotes and escapes it, so no backticks are added here.
      return "string " + value.dump();
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// For the number 5 where text was wanted, the result is "invalid type: integer `5`, expected a
// string".
std::string mismatch(const json& value, const char* expected) {
  return "invalid type: " + kind_of(value) + ", expected " + expected;
}

// Declared without a body on purpose of dispatch: each supported type has its own specialization
// below, and a type without one has nothing to link to.
template <typename T>
Result<T> convert(const json& value);

template <>
Result<std::string> convert(const json& value) {
  if (!value.is_string()) return fail(mismatch(value, "a string"));
  return value.get<std::string>();
}

template <>
Result<bool> convert(const json& value) {
  if (!value.is_boolean()) return fail(mismatch(value, "a boolean"));
  return value.get<bool>();
}

// Integers pass as well as floating point values, so a JSON 3 arrives as 3.0; numbers written as
// strings do not.
template <>
Result<double> convert(const json& value) {
  if (!value.is_number()) return fail(mismatch(value, "f64"));
  return value.get<double>();
}

// Shared by the three unsigned widths. A number of the right kind but outside the range is an
// "invalid value", anything else an "invalid type". For u16, 65535 passes, 70000 and -1 are
// invalid values, and 1.5 is an invalid type.
template <typename U>
Result<U> convert_unsigned(const json& value, const char* expected) {
  // A non-negative integer may be stored as signed or unsigned, depending on how the JSON value
  // was made, so both forms are accepted. The unsigned test comes first, which keeps numbers above
  // the signed 64-bit maximum out of the signed read.
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    std::uint64_t number = value.get<std::uint64_t>();
    if (number > std::numeric_limits<U>::max()) {
      return fail("invalid value: integer `" + value.dump() + "`, expected " + expected);
    }
    return static_cast<U>(number);
  }
  // Only negative integers are left at this point; fractions and non-numbers fall through to the
  // type mismatch.
  if (value.is_number_integer()) return fail("invalid value: integer `" + value.dump() + "`, expected " + expected);
  return fail(mismatch(value, expected));
}

template <>
Result<std::uint64_t> convert(const json& value) {
  return convert_unsigned<std::uint64_t>(value, "u64");
}
template <>
Result<std::uint32_t> convert(const json& value) {
  return convert_unsigned<std::uint32_t>(value, "u32");
}
template <>
Result<std::uint16_t> convert(const json& value) {
  return convert_unsigned<std::uint16_t>(value, "u16");
}

// Takes the value as it is, whatever its type, so an explicit null passes through arg() as a null
// value.
template <>
Result<json> convert(const json& value) {
  return value;
}

template <>
Result<std::vector<std::string>> convert(const json& value) {
  if (!value.is_array()) return fail(mismatch(value, "a sequence"));
  std::vector<std::string> out;
  for (const auto& element : value) {
    // The first element that is not a string fails the whole list, and the text describes that
    // element, not the array.
    if (!element.is_string()) return fail(mismatch(element, "a string"));
    out.push_back(element.get<std::string>());
  }
  return out;
}

template <>
Result<std::vector<json>> convert(const json& value) {
  if (!value.is_array()) return fail(mismatch(value, "a sequence"));
  return value.get<std::vector<json>>();
}

// A channel travels as text: the prefix followed by one to nine decimal digits, such as
// "__CHANNEL__:42" for id 42. Another type is a type mismatch; a string of another shape is an
// invalid value.
template <>
Result<shell::Channel> convert(const json& value) {
  constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (!value.is_string()) return fail(mismatch(value, "a channel"));
  const auto text = value.get<std::string>();
  if (text.rfind(kPrefix, 0) != 0) return fail("invalid value: string " + value.dump() + ", expected a channel");
  const std::string digits = text.substr(kPrefix.size());
  // Nine digits give at most 999999999, which fits in 32 bits, so the cast below loses nothing and
  // stoul cannot go out of range. The empty and non-digit tests keep stoul from throwing or
  // stopping halfway.
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return fail("invalid value: string " + value.dump() + ", expected a channel");
  }
  // The text holds no window, so that field starts empty; arg() sets it from the call's context.
  return shell::Channel{"", static_cast<std::uint32_t>(std::stoul(digits))};
}

Error invalid(const CommandContext& context, std::string_view key, const std::string& failure) {
  return invalid_arg(context, key, failure);
}

// Accepts tab and the printable ASCII range 0x20 to 0x7e; an empty value passes. Reading each char
// as unsigned makes bytes from 0x80 up compare as large numbers instead of negative ones.
bool is_header_text(const std::string& value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

}  // namespace

// Wraps a failure with its key and command, for instance "invalid args `line` for command
// `record_support_line`: command record_support_line missing required key line".
Error invalid_arg(const CommandContext& context, std::string_view key, const std::string& failure) {
  return Error{"invalid args `" + std::string(key) + "` for command `" + context.name() + "`: " + failure};
}

// Fetches a required argument in three steps, each with its own text: the call must carry JSON
// rather than bytes, the key must be present, and the value must convert to T. The failures are
// returned as errors, so a command body can pass them straight on.
template <typename T>
Result<T> arg(const CommandContext& context, std::string_view key) {
  const std::string name = context.name();
  if (context.call.has_binary_body()) {
    return invalid(
        context, key,
        "command " + name + " expected a value for key " + std::string(key) + " but the IPC call used a bytes payload");
  }
  const json& args = context.call.args();
  auto found = args.is_object() ? args.find(std::string(key)) : args.end();
  // Arguments that are not an object are reported like an object without the key.
  if (!args.is_object() || found == args.end()) {
    return invalid(context, key, "command " + name + " missing required key " + std::string(key));
  }
  auto converted = convert<T>(*found);
  if (!converted.ok()) return invalid(context, key, converted.message());
  if constexpr (std::is_same_v<T, shell::Channel>) converted.value().window = context.window();
  return converted;
}

// Differs from arg() in what counts as absent: a missing key, a null value or arguments that are
// not an object give an empty optional. A value that is present but of the wrong type is still an
// error, as is a bytes payload.
template <typename T>
Result<std::optional<T>> optional_arg(const CommandContext& context, std::string_view key) {
  if (context.call.has_binary_body()) {
    return invalid(context, key,
                   "command " + context.name() + " expected a value for key " + std::string(key) +
                       " but the IPC call used a bytes payload");
  }
  const json& args = context.call.args();
  if (!args.is_object()) return std::optional<T>();
  auto found = args.find(std::string(key));
  if (found == args.end() || found->is_null()) return std::optional<T>();
  auto converted = convert<T>(*found);
  if (!converted.ok()) return invalid(context, key, converted.message());
  return std::optional<T>(std::move(converted.value()));
}

// T stands in template arguments, where it cannot be put in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define VONDO_ARG_TYPE(T)                                             \
  template Result<T> arg<T>(const CommandContext&, std::string_view); \
  template Result<std::optional<T>> optional_arg<T>(const CommandContext&, std::string_view);
// NOLINTEND(bugprone-macro-parentheses)
VONDO_ARG_TYPE(std::string)
VONDO_ARG_TYPE(bool)
VONDO_ARG_TYPE(double)
VONDO_ARG_TYPE(std::uint64_t)
VONDO_ARG_TYPE(std::uint32_t)
VONDO_ARG_TYPE(std::uint16_t)
VONDO_ARG_TYPE(nlohmann::json)
VONDO_ARG_TYPE(std::vector<std::string>)
VONDO_ARG_TYPE(std::vector<nlohmann::json>)
VONDO_ARG_TYPE(shell::Channel)
#undef VONDO_ARG_TYPE

Result<shell::Bytes*> binary_body(CommandContext& context, std::string_view failure_suffix) {
  // The suffix is joined to the command name with nothing between them, so it has to bring its own
  // leading space.
  if (!context.call.has_binary_body()) return fail(context.name() + std::string(failure_suffix));
  // Hands out the address of the call's body, not a copy, so the pointer must not be used once
  // that body is gone.
  return &context.call.body();
}

// A header that is absent and one with characters outside header text fail with the same message.
Result<std::string> required_header(const CommandContext& context, const std::string& header) {
  const std::string* value = context.call.header(header);
  if (!value || !is_header_text(*value)) return fail(context.name() + " needs a " + header + " header");
  return *value;
}

// Applies the same text test as required_header, but a bad value reads as absent instead of
// failing.
std::optional<std::string> optional_header(const CommandContext& context, const std::string& header) {
  const std::string* value = context.call.header(header);
  if (!value || !is_header_text(*value)) return std::nullopt;
  return *value;
}

}  // namespace vondo::commands
