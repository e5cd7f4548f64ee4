#pragma once
// Metadata inside JPEG and PNG files: the EXIF, XMP and IPTC blocks, comments
// and text chunks that cameras, phones and editors write (an author, a
// device owner, a place, the original file's path). Pixels are never
// decoded or changed.
//
// Plain functions over bytes; safe from any thread. Damaged files are never
// an error: they come back as "not an image" (nullopt).
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The image without its metadata blocks, or nullopt when `bytes` are not a
// JPEG or PNG file whose block structure reads to its end. A JPEG keeps its
// JFIF header, colour profile and Adobe colour marker; a PNG keeps every
// chunk but tEXt, zTXt, iTXt and eXIf.
std::optional<std::string> strip_image_metadata(std::string_view bytes);

// The payloads of the metadata blocks that strip_image_metadata removes,
// joined by line feeds (empty when there are none), or nullopt when `bytes`
// are not a JPEG or PNG file that reads to its end.
std::optional<std::string> image_metadata(std::string_view bytes);

}  // namespace platform
