// What travels between a page and the native side, as text: a request read with the depth
// limit, the WebView2 transport's envelopes, the answer WebKit's transport returns, the script
// that delivers a native event. The formats are described in page_names.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "k7r/expected.hpp"

namespace k7r::shell {

// The refusal of a request that is nested deeper than DEEPEST_REQUEST.
inline constexpr std::string_view TOO_DEEP_REFUSAL =
    "the shell cannot read this request: it is nested too deeply";

// JSON text read with a bound on its nesting (the outermost value counted as one level).
// Deeper levels are dropped as they are parsed, so nothing deep is ever built: copying and
// writing a JSON value recurse once per level. A text that is not JSON (a zero byte in it
// included) gives a discarded value.
struct BoundedJson {
  nlohmann::json value;
  bool too_deep = false;
};
BoundedJson read_bounded_json(std::string_view text, int deepest);

// A page's request as the WebView2 transport posts it: {"id": <integer>, "request": {...}}.
struct PageEnvelope {
  std::int64_t id = 0;
  std::string request;  // the request's JSON text, for PageRequests::handle
};

// An envelope that cannot go on to PageRequests: answered with `reason` under `id` when the
// id could be read, and dropped otherwise (there is no request to answer).
struct EnvelopeRefusal {
  std::optional<std::int64_t> id;
  std::string reason;
};

// The reason of an envelope without a readable id.
inline constexpr std::string_view UNREADABLE_ENVELOPE = "the shell cannot read this message";

Expected<PageEnvelope, EnvelopeRefusal> decode_envelope(std::string_view text);

// The answer {"id", "ok", "value"} the WebView2 transport posts back.
std::string encode_envelope_answer(std::int64_t id, bool ok, const nlohmann::json& value);
// The answer {"ok", "value"} WebKit's transport returns.
std::string encode_answer(bool ok, const nlohmann::json& value);

// The script that delivers a native event to a page (the same text on every backend).
std::string event_script(std::string_view event, const nlohmann::json& payload);

}  // namespace k7r::shell
