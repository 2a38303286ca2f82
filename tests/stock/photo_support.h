#pragma once
// Pictures for the photo tests, made with Qt's own writers: JPEGs of a given
// size, an EXIF orientation added by hand, a header that claims another size,
// and padding to an exact file size.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

namespace photo_test {

// A picture whose top quarter is red and the rest blue, so that its
// orientation shows in the result.
inline QImage banded(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0, 0, 255));
    QPainter(&image).fillRect(0, 0, width, height / 4, QColor(255, 0, 0));
    return image;
}

inline QByteArray encode(const QImage& image, const char* format = "jpeg", int quality = 90) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

inline QByteArray jpeg(int width, int height, int quality = 90) { return encode(banded(width, height), "jpeg", quality); }

// The JPEG with an EXIF segment right after its start marker that holds only
// the orientation tag (1 upright … 6 taken turned a quarter to the left).
inline QByteArray with_orientation(const QByteArray& jpeg_bytes, int orientation) {
    QByteArray exif("Exif\0\0", 6);
    exif += QByteArray("MM\0\x2A\0\0\0\x08", 8);              // big-endian TIFF header, first IFD at 8
    exif += QByteArray("\0\x01", 2);                           // one entry
    exif += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8);         // Orientation, SHORT, one value
    exif += char(0), exif += char(orientation), exif += QByteArray(2, '\0');
    exif += QByteArray(4, '\0');  // no next IFD
    QByteArray segment("\xFF\xE1", 2);
    segment += char((exif.size() + 2) >> 8), segment += char((exif.size() + 2) & 0xFF);
    return jpeg_bytes.left(2) + segment + exif + jpeg_bytes.mid(2);
}

// The JPEG with its frame header claiming `width` × `height`; its data stays
// that of the small picture.
inline QByteArray claiming(QByteArray jpeg_bytes, int width, int height) {
    const qsizetype sof = jpeg_bytes.indexOf(QByteArray("\xFF\xC0", 2));
    if (sof < 0) return {};
    jpeg_bytes[sof + 5] = char(height >> 8), jpeg_bytes[sof + 6] = char(height & 0xFF);
    jpeg_bytes[sof + 7] = char(width >> 8), jpeg_bytes[sof + 8] = char(width & 0xFF);
    return jpeg_bytes;
}

// The JPEG grown to exactly `size` bytes with comment segments after its start marker.
inline QByteArray padded(const QByteArray& jpeg_bytes, qsizetype size) {
    QByteArray comments;
    qsizetype missing = size - jpeg_bytes.size();
    while (missing > 0) {
        // a segment is its marker, its length and at least one byte of text
        qsizetype body = std::min<qsizetype>(missing - 4, 65533);
        if (missing - 4 - body > 0 && missing - 4 - body < 5) body -= 5;  // leave room for a last segment
        if (body < 1) body = 1;
        comments += QByteArray("\xFF\xFE", 2);
        comments += char((body + 2) >> 8), comments += char((body + 2) & 0xFF);
        comments += QByteArray(body, 'x');
        missing -= body + 4;
    }
    return jpeg_bytes.left(2) + comments + jpeg_bytes.mid(2);
}

}  // namespace photo_test
