#include "round_image.h"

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
    if (PlatformReadRegularFile(path, image.size(), &existing, &ignored) && existing == image)
        return true;
    return PlatformWriteFileWhole(path, image, error);
}

}  // namespace

bool ImageToBurn(const std::vector<uint8_t> &fileBytes, uint64_t maxBytes, std::vector<uint8_t> *image,
                 std::string *error)
{
    FirmwareImage converted = ConvertFirmwareFile(fileBytes, maxBytes);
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
    if (!PlatformReadRegularFile(options.image, options.maxImageBytes, &fileBytes, &reason)) {
        *error = "cannot read the image " + options.image + ": " + reason;
        return false;
    }
    if (!ImageToBurn(fileBytes, options.maxImageBytes, &bytes, &reason)) {
        *error = "the image " + options.image + ": " + reason;
        return false;
    }
    if (bytes.size() < kMinImageBytes) {
        *error = "the image " + options.image + " is too short to be a RAM image";
        return false;
    }
    std::string sha256 = Sha256Hex(bytes.data(), bytes.size());
    if (!options.expectSha256.empty() && sha256 != options.expectSha256) {
        *error = "the image " + options.image + " has SHA-256 " + sha256 + ", not the expected " + options.expectSha256;
        return false;
    }
    std::string dir = options.logDir + "/images";
    std::string copy = dir + "/" + sha256 + ".bin";
    if (!PlatformMakeDirs(dir) || !KeepCopy(copy, bytes, &reason)) {
        *error = "cannot keep the image's copy " + copy + ": " + (reason.empty() ? "no folder" : reason);
        return false;
    }
    *image = RoundImage{PlatformAbsolutePath(copy), sha256, bytes.size()};
    return true;
}
