// A look at a Nero (NRG) image's trailer and chunk table before libcdio
// parses it: libcdio's NRG reader trusts the sizes and counts it finds there
// and reads or writes past its buffers when they lie, so an image whose table
// does not hold is refused here instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Reads `size` bytes at `offset` of the image into `buffer`; false when it cannot.
using NrgReader = std::function<bool(uint64_t offset, void* buffer, size_t size)>;

// Why an NRG image of `fileSize` bytes cannot be handed to libcdio; empty when its
// trailer and chunk table hold.
std::string nrgLayoutProblem(uint64_t fileSize, const NrgReader& read);

// The same for the file at `path`, naming the file.
std::string nrgFileProblem(const std::string& path);

// Whether libcdio would take the regular file at `path` for a Nero image, or
// might misread it while finding out: it is named .nrg (any case), ends in an
// NRG trailer, or is too short to hold one.
bool mayBeNrgFile(const std::string& path);
