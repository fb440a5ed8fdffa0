// The captured item as the windows receive it.
#include "clipboard.hpp"

namespace vondo::clipboard {
namespace {

using ojson = nlohmann::ordered_json;

// Both branches are spelled as JSON values so that the conditional has one type. Only an absent
// value becomes null: an empty text stays "" and an empty file list stays [].
template <typename T>
ojson or_null(const std::optional<T>& value) {
  return value ? ojson(*value) : ojson(nullptr);
}

}  // namespace

ojson CapturePayload::to_json() const {
  // The ordered type keeps the keys in the order they are assigned below.
  ojson out = ojson::object();
  out["text"] = or_null(text);
  out["html"] = or_null(html);
  out["imageDimensions"] = or_null(image_dimensions);
  out["pixelHash"] = or_null(pixel_hash);
  out["perceptualHash"] = or_null(perceptual_hash);
  out["bytesTicket"] = or_null(bytes_ticket);
  out["files"] = or_null(files);
  out["mime"] = mime;
  out["sourceApp"] = or_null(source_app);
  out["sourceAppName"] = or_null(source_app_name);
  out["concealed"] = concealed;
  out["transient"] = transient;
  return out;
}

}  // namespace vondo::clipboard
