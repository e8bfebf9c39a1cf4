// The conversion of decoded frames to ARGB: slice threads give the pixels one thread gives (and
// log no more than it), every frame is converted in its own matrix and range even when they change between frames of one
// converter, and a pooled converter hands the memory of released pictures out again.
#include <Platform/media/detail/FFmpegInput.h>
#include <Platform/media/detail/VideoFrames.h>

#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstring>

namespace detail = platform::media::detail;

namespace {

struct Yuv {
    uint8_t y, u, v;
};

// A 4:2:0 frame in the matrix and range; every pixel `fill` (x, y) gives.
template <typename Fill>
detail::FramePtr makeFrame(int width, int height, AVColorSpace space, AVColorRange range, Fill fill) {
    detail::FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    frame->colorspace = space;
    frame->color_range = range;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Yuv p = fill(x, y);
            frame->data[0][y * frame->linesize[0] + x] = p.y;
            frame->data[1][(y / 2) * frame->linesize[1] + x / 2] = p.u;
            frame->data[2][(y / 2) * frame->linesize[2] + x / 2] = p.v;
        }
    }
    return frame;
}

TEST(FrameConverterTest, SliceThreadsGiveThePixelsOfOneThread) {
    const struct {
        int width, height;
    } sizes[] = {{1920, 1080}, {321, 239}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        auto frame = makeFrame(size.width, size.height, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, [](int x, int y) {
            const unsigned h = unsigned(x) * 2654435761u ^ unsigned(y) * 40503u;
            return Yuv{uint8_t(16 + h % 220), uint8_t(16 + (h >> 8) % 225), uint8_t(16 + (h >> 16) % 225)};
        });
        ASSERT_TRUE(frame);
        detail::routeFFmpegLog();
        pvtest::LogCapture log;
        detail::FrameConverter one(SWS_POINT, 1), sliced(SWS_POINT, 4);
        auto expected = one.convert(*frame, size.width, size.height);
        const size_t linesOfOne = log.count("FFmpeg:");
        auto pixels = sliced.convert(*frame, size.width, size.height);
        EXPECT_EQ(log.count("FFmpeg:"), 2 * linesOfOne);  // each slice's scaler says it once for all
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(pixels.size(), expected.size());
        EXPECT_EQ(std::memcmp(pixels.data(), expected.data(), expected.size()), 0);
    }
}

TEST(FrameConverterTest, EveryFrameTakesItsOwnMatrixAndRange) {
    const struct {
        const char* name;
        AVColorSpace space;
        AVColorRange range;
        Yuv pixel;
        uint8_t red, green, blue;
    } cases[] = {
        {"BT.709 red", AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, {63, 102, 240}, 255, 0, 0},
        {"BT.601 red", AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, {82, 90, 240}, 255, 0, 0},
        {"untagged HD: BT.709", AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG, {63, 102, 240}, 255, 0, 0},
        {"limited black", AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, {16, 128, 128}, 0, 0, 0},
        {"full-range 16 is grey", AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, {16, 128, 128}, 16, 16, 16},
        {"BT.709 red again", AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, {63, 102, 240}, 255, 0, 0},
    };
    // One converter for all, as frames of one stream whose tags change.
    detail::FrameConverter converter(SWS_POINT, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto frame = makeFrame(1280, 720, c.space, c.range, [&](int, int) { return c.pixel; });
        ASSERT_TRUE(frame);
        auto pixels = converter.convert(*frame, 1280, 720);
        ASSERT_EQ(pixels.size(), size_t(1280) * 720 * 4);
        for (size_t at : {size_t(0), pixels.size() / 2, pixels.size() - 4}) {
            EXPECT_EQ(pixels.data()[at], 255);  // opaque
            EXPECT_NEAR(pixels.data()[at + 1], c.red, 4);
            EXPECT_NEAR(pixels.data()[at + 2], c.green, 4);
            EXPECT_NEAR(pixels.data()[at + 3], c.blue, 4);
        }
    }
}

TEST(FrameConverterTest, APooledConverterReusesTheMemoryOfReleasedPictures) {
    auto frame = makeFrame(640, 360, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, [](int, int) { return Yuv{128, 128, 128}; });
    auto black = makeFrame(640, 360, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, [](int, int) { return Yuv{16, 128, 128}; });
    ASSERT_TRUE(frame && black);
    detail::FrameConverter converter(SWS_POINT, 1, 2);
    auto first = converter.convert(*frame, 640, 360);
    const uint8_t* address = first.data();
    auto second = converter.convert(*frame, 640, 360);  // the first still held: other memory
    EXPECT_NE(second.data(), address);
    first = {};
    auto third = converter.convert(*black, 640, 360);
    EXPECT_EQ(third.data(), address);
    EXPECT_GT(second.data()[1], 100);
    EXPECT_EQ(third.data()[1], 0);  // written anew
}

}  // namespace
