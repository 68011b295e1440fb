#include "page_messages.hpp"

#include <limits>
#include <utility>

#include "page_names.hpp"

namespace k7r::shell {
namespace {

// Text that cannot be encoded as it stands (invalid UTF-8) is replaced, never refused: an
// answer always reaches the page.
std::string json_text(const nlohmann::json& value, bool ascii) {
  return value.dump(-1, ' ', ascii, nlohmann::json::error_handler_t::replace);
}

std::optional<std::int64_t> id_of(const nlohmann::json& envelope) {
  if (!envelope.is_object()) return std::nullopt;
  auto id = envelope.find("id");
  if (id == envelope.end()) return std::nullopt;
  if (id->is_number_unsigned()) {
    const auto value = id->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
  }
  if (id->is_number_integer()) return id->get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

BoundedJson read_bounded_json(std::string_view text, int deepest) {
  BoundedJson result;
  // The reader takes a zero byte for the end of the text and would read what stands before
  // it as the whole message.
  if (text.find('\0') != std::string_view::npos) {
    result.value = nlohmann::json::value_t::discarded;
    return result;
  }
  auto keep = [&result, deepest](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    // The depth of an object's or array's start is that of its holder.
    const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                       event == nlohmann::json::parse_event_t::array_start;
    if (depth + (opens ? 1 : 0) <= deepest) return true;
    result.too_deep = true;
    return false;
  };
  result.value = nlohmann::json::parse(text.begin(), text.end(), keep, false);
  return result;
}

Expected<PageEnvelope, EnvelopeRefusal> decode_envelope(std::string_view text) {
  // The envelope is one level above the request.
  BoundedJson envelope = read_bounded_json(text, DEEPEST_REQUEST + 1);
  const auto id = id_of(envelope.value);
  if (!id) return unexpected(EnvelopeRefusal{std::nullopt, std::string(UNREADABLE_ENVELOPE)});
  if (envelope.too_deep) return unexpected(EnvelopeRefusal{id, std::string(TOO_DEEP_REFUSAL)});
  auto request = envelope.value.find("request");
  // A missing request goes on as null, which PageRequests refuses as unreadable.
  return PageEnvelope{*id, request == envelope.value.end() ? "null" : json_text(*request, false)};
}

std::string encode_envelope_answer(std::int64_t id, bool ok, const nlohmann::json& value) {
  return json_text({{"id", id}, {"ok", ok}, {"value", value}}, false);
}

std::string encode_answer(bool ok, const nlohmann::json& value) {
  return json_text({{"ok", ok}, {"value", value}}, false);
}

std::string event_script(std::string_view event, const nlohmann::json& payload) {
  // Escaped to ASCII, so the script's text survives any conversion on the way to the engine.
  const nlohmann::json detail = {{"event", event}, {"payload", payload}};
  return "window.dispatchEvent(new CustomEvent(" + json_text(PAGE_EVENT, true) +
         ", {detail: " + json_text(detail, true) + "}));";
}

}  // namespace k7r::shell
