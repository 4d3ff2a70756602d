#pragma once
// Pixels between the helper and the client: every image of a result in one sealed memfd,
// each at a page-aligned offset, described in the result message.

#include <vector>

#include <QByteArray>
#include <QDataStream>
#include <QImage>

namespace tessavo::decode {

// Helper side: writes `images` into a new sealed memfd and their descriptions to `out`.
// Returns the memfd (-1 when there are no pixels to hand over). Throws Error on failure.
int write_images(const std::vector<QImage>& images, QDataStream& out);

// Client side: the images described in `in`, backed by a private mapping of `fd` (which is
// closed here). Checks every description against the memfd's size and its seals, so a
// misbehaving helper cannot make the client read outside the mapping or fault on it.
// Throws Error (without a file name) on anything inconsistent.
std::vector<QImage> read_images(int fd, QDataStream& in);

}  // namespace tessavo::decode
