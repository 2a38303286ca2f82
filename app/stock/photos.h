#pragma once
// Photos of a vehicle inspection. A stored photo is a JPEG of at most 1 MiB
// whose longer side is at most 1280 pixels and which decodes completely; the
// preparation turns an image file a person picks (a phone's or a camera's
// photo of any size up to 48 megapixels) into such a JPEG, upright.

#include <QByteArray>
#include <QString>

class QIODevice;

namespace app {

inline constexpr qsizetype PHOTO_MAX_BYTES = 1048576;
inline constexpr int PHOTO_MAX_SIDE = 1280;
// The largest picture (width × height) the preparation decodes.
inline constexpr long long PHOTO_MAX_PIXELS = 48'000'000;

// Refuses (ValueError) data that is over 1 MiB, not a JPEG, larger than 1280
// pixels on its longer side, or damaged or cut short anywhere in its data.
void validate_photo(const QByteArray& data);

// The image file as a stored photo: turned upright by its EXIF orientation,
// scaled down to fit 1280 × 1280 and encoded as JPEG of quality 78. A picture
// over 48 megapixels is refused from its header, before it is decoded; so is
// a file that is no readable image.
QByteArray prepare_photo(const QString& path);
// The same for an image read from an open device.
QByteArray prepare_photo(QIODevice& device);

}  // namespace app
