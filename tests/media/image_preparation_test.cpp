// Preparing pictures to attach, with real files made in the test: what fits is kept pixel for
// pixel, what is too large is shrunk, and every file that must not be decoded (too many pixels,
// not an image, damaged, too many bytes, a folder, gone) is refused with its sentence.

#include "media/image_preparation.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "media/image_transfer.hpp"
#include "support/temp_dir.hpp"
#include "support/test_images.hpp"

namespace yurn {
namespace {

PreparedImage prepared(const PreparedOutcome& outcome) {
    if (const auto* failure = std::get_if<std::string>(&outcome)) ADD_FAILURE() << *failure;
    const auto* image = std::get_if<PreparedImage>(&outcome);
    return image ? *image : PreparedImage{};
}

std::string failure(const PreparedOutcome& outcome) {
    const auto* text = std::get_if<std::string>(&outcome);
    return text ? *text : "prepared";
}

TEST(PrepareImage, KeepsASmallPictureAsItIsAsPng) {
    const std::string file = test::pattern_file(300, 200);
    const PreparedImage image = prepared(prepare_image(file, ImageOrigin::File));
    EXPECT_EQ(image.width, 300u);
    EXPECT_EQ(image.height, 200u);
    EXPECT_EQ(read_png_size(image.png), (PngSize{300, 200}));
    const test::DecodedPicture decoded = test::decode_picture(image.png);
    for (auto [x, y] : {std::pair{0, 0}, {299, 0}, {150, 100}, {299, 199}})
        EXPECT_EQ(decoded.at(x, y), test::pattern_pixel(x, y, 300, 200)) << x << "," << y;
}

TEST(PrepareImage, ShrinksEveryFormatToFitTheLongestSide) {
    struct Case {
        const char* format;
        int width, height;
        std::uint32_t prepared_width, prepared_height;
    };
    const Case cases[] = {
        // A JPEG halved while it is decoded when that keeps at least 15/16 of the side that fits.
        {"JPEG", 4000, 3000, 2000, 1500},
        {"JPEG", 4002, 3001, 2001, 1501},
        {"JPEG", 3000, 2000, 2048, 1365},
        {"PNG", 1000, 3000, 682, 2048},
        {"webp", 2100, 2100, 2048, 2048},
        {"PNG", 64, 48, 64, 48},
        {"JPEG", 2048, 10, 2048, 10},
    };
    for (const Case& c : cases) {
        const PreparedImage image = prepared(prepare_image(test::pattern_file(c.width, c.height, c.format), ImageOrigin::File));
        EXPECT_EQ(image.width, c.prepared_width) << c.format << " " << c.width;
        EXPECT_EQ(image.height, c.prepared_height) << c.format << " " << c.width;
        EXPECT_EQ(read_png_size(image.png), (PngSize{c.prepared_width, c.prepared_height})) << c.format;
        EXPECT_LE(image.png.size(), kPreparedImageByteLimit);
    }
}

TEST(PrepareImage, ShrinksFurtherUntilThePngFitsFiveMiB) {
    // Noise does not compress: 2048 x 2048 of it is about 12 MiB as PNG.
    const PreparedImage image = prepared(prepare_image(test::noise_png(2048, 2048, 7), ImageOrigin::File));
    EXPECT_LE(image.png.size(), kPreparedImageByteLimit);
    EXPECT_LT(image.width, 2048u);
    EXPECT_EQ(image.width, image.height);
    EXPECT_EQ(read_png_size(image.png), (PngSize{image.width, image.height}));
}

TEST(PrepareImage, RefusesWhatMustNotBeDecoded) {
    const std::string png = test::pattern_file(40, 30);
    struct Case {
        const char* name;
        std::string bytes;
        ImageOrigin origin;
        std::string_view failure;
    };
    const Case cases[] = {
        {"claims 100000 x 100000", test::png_claiming(100'000, 100'000, 64), ImageOrigin::File, kImageTooManyPixelsText},
        {"one pixel over the limit", test::png_claiming(20'000, 5'001, 64), ImageOrigin::File, kImageTooManyPixelsText},
        {"truncated", png.substr(0, png.size() / 2), ImageOrigin::File, kImageDamagedText},
        {"header only", test::png_claiming(64, 64), ImageOrigin::File, kImageDamagedText},
        {"text renamed .png", "This is a text file, not a picture.\n", ImageOrigin::File, kImageFormatText},
        {"SVG", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>", ImageOrigin::File, kImageFormatText},
        {"BMP file", test::pattern_file(8, 8, "BMP"), ImageOrigin::File, kImageFormatText},
        {"nothing", "", ImageOrigin::Clipboard, kImageFormatText},
        {"over 20 MiB", png + std::string(kImageFileByteLimit, '\0'), ImageOrigin::File, kImageFileTooLargeText},
    };
    for (const Case& c : cases) EXPECT_EQ(failure(prepare_image(c.bytes, c.origin)), c.failure) << c.name;
}

TEST(PrepareImage, TakesTheFirstFrameOfALongAnimation) {
    const PreparedImage image = prepared(prepare_image(test::animated_gif(10'000), ImageOrigin::File));
    EXPECT_EQ(image.width, 1u);
    EXPECT_EQ(image.height, 1u);
}

TEST(PrepareImage, TakesBitmapsOnlyFromTheClipboard) {
    const PreparedImage image = prepared(prepare_image(test::pattern_file(8, 8, "BMP"), ImageOrigin::Clipboard));
    EXPECT_EQ(test::decode_picture(image.png).at(7, 7), test::pattern_pixel(7, 7, 8, 8));
}

TEST(ImportImageFile, ReadsAFileAndRefusesFoldersMissingAndOversizedOnes) {
    test::TempDir dir;
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    };
    const auto picture = write("photo.jpg", test::pattern_file(50, 40, "JPEG"));
    const auto huge = dir / "huge.png";
    write("huge.png", test::pattern_file(4, 4));
    std::filesystem::resize_file(huge, kImageFileByteLimit + 1);  // sparse: no disk is used
    std::filesystem::create_directory(dir / "album.png");

    EXPECT_EQ(prepared(import_image_file(picture)).width, 50u);
    EXPECT_EQ(failure(import_image_file(dir / "album.png")), kImageFolderText);
    EXPECT_EQ(failure(import_image_file(dir / "gone.png")), kImageFileUnreadableText);
    EXPECT_EQ(failure(import_image_file(huge)), kImageFileTooLargeText);
}

}  // namespace
}  // namespace yurn
