/*
 * Turns the firmware file into the bytes to burn and keeps them under a name made from their hash.
 * PrepareRoundImage does this once for the round: read, convert, check length and expected hash,
 * store. KeepBoardImage starts from those bytes, writes a board's serial number into a copy and
 * stores it the same way. Equal contents therefore share one file, and the round's own copy is not
 * altered by a board's.
 */
#include "round_image.h"

#include <algorithm>
#include <utility>

#include "firmware_file.h"
#include "sha256.h"
#include "station_files.h"

#include <utility>

namespace {

// An existing copy is used when it holds the same bytes; else it is
// written again.
bool KeepCopy(const std::string &path, const std::vector<uint8_t> &image, std::string *error)
{
    std::vector<uint8_t> existing;
    std::string ignored;
    // The content is compared, not just the name, so a damaged or cut-off copy is replaced. Why an
    // old copy could not be read does not matter, as it is then written anew.
    if (StationReadRegularFile(path, image.size(), &existing, &ignored) && existing == image)
        return true;
    return StationWriteFileWhole(path, image, error);
}

// The copy named by its SHA-256 in the log folder's images/.
bool KeepImage(const StationOptions &options, const std::vector<uint8_t> &bytes, RoundImage *image, std::string *error)
{
    std::string sha256 = Sha256Hex(bytes.data(), bytes.size());
    std::string dir = options.logDir + "/images";
    std::string copy = dir + "/" + sha256 + ".bin";
    std::string reason;
    // reason is filled by KeepCopy only. If the folder could not be made it is still empty, and
    // the message says "no folder".
    if (!StationMakeDirs(dir) || !KeepCopy(copy, bytes, &reason)) {
        *error = "cannot keep the image's copy " + copy + ": " + (reason.empty() ? "no folder" : reason);
        return false;
    }
    *image = RoundImage{StationAbsolutePath(copy), sha256, bytes.size(), {}};
    // data is left empty here: PrepareRoundImage fills it in afterwards, while KeepBoardImage
    // leaves it so.
    return true;
}

}  // namespace

bool ImageToBurn(const std::vector<uint8_t> &fileBytes, uint64_t maxBytes, std::vector<uint8_t> *image,
                 std::string *error)
{
    FirmwareImage converted = ConvertFirmwareFile(fileBytes, maxBytes);
    // The message starts with the format's name, so the operator sees what the file was taken for.
    if (!converted.ok) {
        *error = converted.format + ": " + converted.error;
        return false;
    }
    *image = std::move(converted.raw);
    return true;
}

bool PrepareRoundImage(const StationOptions &options, RoundImage *image, std::string *error)
{
    std::vector<uint8_t> fileBytes, bytes;
    std::string reason;
    if (!StationReadRegularFile(options.image, options.maxImageBytes, &fileBytes, &reason)) {
        *error = "cannot read the image " + options.image + ": " + reason;
        return false;
    }
    if (!ImageToBurn(fileBytes, options.maxImageBytes, &bytes, &reason)) {
        *error = "the image " + options.image + ": " + reason;
        return false;
    }
    // Measured after conversion: a long HEX file can hold only a few bytes.
    if (bytes.size() < kMinImageBytes) {
        *error = "the image " + options.image + " is too short to be a RAM image";
        return false;
    }
    // The hash is that of the converted bytes. For an ELF or HEX file the expected value must
    // therefore be the raw image's, not the file's. It is compared as text, letter case included.
    std::string sha256 = Sha256Hex(bytes.data(), bytes.size());
    if (!options.expectSha256.empty() && sha256 != options.expectSha256) {
        *error = "the image " + options.image + " has SHA-256 " + sha256 + ", not the expected " + options.expectSha256;
        return false;
    }
    if (!KeepImage(options, bytes, image, error))
        return false;
    // Moved only now, since KeepImage above still needs the bytes and replaces the whole of
    // *image.
    image->data = std::move(bytes);
    return true;
}

bool KeepBoardImage(const StationOptions &options, const std::vector<uint8_t> &roundImage, uint32_t offset,
                    const std::vector<uint8_t> &serialBytes, RoundImage *copy, std::string *error)
{
    // The offset is checked first, so the subtraction cannot wrap below zero. In an image of 100
    // bytes, 4 bytes at 96 fit exactly and 5 do not.
    if (offset > roundImage.size() || serialBytes.size() > roundImage.size() - offset) {
        *error = "the serial number's " + std::to_string(serialBytes.size()) + " bytes at " + std::to_string(offset) +
                 " do not fit the image's " + std::to_string(roundImage.size());
        return false;
    }
    // Works on a copy, so each board starts from the unchanged round image.
    std::vector<uint8_t> bytes = roundImage;
    std::copy(serialBytes.begin(), serialBytes.end(), bytes.begin() + offset);
    return KeepImage(options, bytes, copy, error);
}
