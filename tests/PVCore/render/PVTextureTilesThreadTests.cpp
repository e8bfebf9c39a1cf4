// PVTextureTiles between threads: uploads on a loading thread while another thread draws, repeated
// loads and releases beside a drawing thread, names that another picture reuses, and the last
// reference dropped on the drawing thread.
#include "StageTestSupport.h"

#include <PVCore/render/PVTextureTiles.h>

#include <Platform/foundation/UserDefaults.h>
#include <tests/support/ImageFixtures.h>
#include <tests/support/PausePoint.h>
#include <tests/support/ThreadSignals.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using pvtest::Bytes;

namespace {

constexpr Bytes kRed{0, 0, 255, 255};
constexpr Bytes kGreen{0, 255, 0, 255};

// Tiles over the picture, not yet uploaded.
std::shared_ptr<PVTextureTiles> tilesOf(pvtest::Stage& stage, const platform::image::Image& picture) {
    return PVTextureTilesForExternalBitmapImage::textureTilesWithBitmapBuffer(pvtest::bufferWith(picture), 1,
                                                                             stage.display(), stage.load(), nullptr);
}

void upload(PVTextureTiles& tiles) {
    tiles.lockContext();
    tiles.createTiles();
    tiles.loadTilesWithSleep(0);
    tiles.unlockContext();
}

// How many pixels of the frame differ from the picture drawn centred.
size_t differences(const pvtest::Stage& stage, const std::vector<Bytes>& frame, const platform::image::Image& picture) {
    const int width = int(stage.size().width), height = int(stage.size().height);
    const int left = (width - int(picture.width())) / 2, top = (height - int(picture.height())) / 2;
    size_t wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool inside = x >= left && x < left + int(picture.width()) && y >= top && y < top + int(picture.height());
            const Bytes expected =
                inside ? pvtest::bgraOf(pvtest::pixelAt(picture, size_t(x - left), size_t(y - top))) : Bytes{};
            wrong += stage.at(frame, x, y) != expected;
        }
    return wrong;
}

void draw(pvtest::Stage& stage, PVTextureTiles& tiles) {
    tiles.drawWithBaseColor({1, 1, 1, 1}, {}, stage.size(), true, false);
}

// Removes the draw observer when the test ends, however it ends.
struct DrawObserver {
    explicit DrawObserver(std::function<void(const PVTextureTiles&)> observer) {
        PVTextureTiles::setDidDrawObserverForTesting(std::move(observer));
    }
    ~DrawObserver() { PVTextureTiles::setDidDrawObserverForTesting({}); }
};

}  // namespace

TEST(TextureTilesThreads, UploadsOnOneThreadDrawCorrectlyOnAnotherWithoutWaitingForTheGPU) {
    pvtest::Stage stage(320, 160);
    ASSERT_TRUE(stage.isReady());
    auto picture = pvtest::quadrantImage(300, 150);
    auto tiles = tilesOf(stage, *picture);
    std::thread loader([&] { upload(*tiles); });  // no glFinish: the fence orders the draw after it
    stage.display()->lockAndMakeCurrent();
    int frames = 0;
    while (!tiles->tilesAreLoaded()) {
        stage.begin();
        draw(stage, *tiles);
        ++frames;
    }
    stage.begin();
    draw(stage, *tiles);
    EXPECT_EQ(differences(stage, stage.read(), *picture), 0u) << "after " << frames << " frames during the upload";
    stage.display()->unlock();
    loader.join();
}

TEST(TextureTilesThreads, TwoHundredLoadsAndReleasesBesideADrawingThread) {
    pvtest::Stage stage(320, 320);
    ASSERT_TRUE(stage.isReady());
    auto picture = pvtest::quadrantImage(300, 300);
    auto tiles = tilesOf(stage, *picture);
    std::atomic<bool> done{false};
    std::atomic<int> framesDrawn{0};
    std::thread drawer([&] {
        stage.display()->lockAndMakeCurrent();
        while (!done.load()) {
            stage.begin();
            draw(stage, *tiles);
            glFlush();
            ++framesDrawn;
        }
        stage.display()->unlock();
    });
    for (int cycle = 0; cycle < 200; ++cycle) {
        upload(*tiles);
        ASSERT_TRUE(tiles->tilesAreLoaded());
        ASSERT_TRUE(tiles->unloadTilesWithSleep(0));
        ASSERT_EQ(tiles->tileCount(), 0u);
    }
    upload(*tiles);
    while (framesDrawn.load() < 2) std::this_thread::yield();
    done.store(true);
    drawer.join();
    stage.display()->lockAndMakeCurrent();
    stage.begin();
    draw(stage, *tiles);
    EXPECT_EQ(differences(stage, stage.read(), *picture), 0u);
    stage.display()->unlock();
    EXPECT_LE(stage.load()->texturePool().size(), 1u) << "the one full tile's name is reused, not piled up";
}

// Picture A is released while a draw of it may still be pending on the GPU, and picture B is
// uploaded at once: B takes no name that draw still reads. Once A's draw is done, B does reuse A's
// pooled names, and A, drawn again, shows nothing rather than B.
TEST(TextureTilesThreads, NamesReusedByAnotherPictureNeverDrawItAsTheFirst) {
    pvtest::Stage stage(512, 256);
    ASSERT_TRUE(stage.isReady());
    auto red = pvtest::solidImage(512, 256, pvtest::kRed), green = pvtest::solidImage(512, 256, pvtest::kGreen);
    auto a = tilesOf(stage, *red);
    upload(*a);
    pvtest::PausePoint drawn;
    DrawObserver observer([&](const PVTextureTiles& tiles) {
        if (&tiles == a.get()) drawn.reach();
    });

    std::vector<Bytes> pendingFrame, laterFrame;
    drawn.arm();
    std::thread drawer([&] {
        stage.display()->lockAndMakeCurrent();
        stage.begin();
        draw(stage, *a);  // pauses with the draw issued and not flushed
        pendingFrame = stage.read();
        stage.display()->unlock();
    });
    ASSERT_TRUE(drawn.waitUntilReached());
    const uint32_t drawnName = a->tileID(0);
    ASSERT_TRUE(a->unloadTilesWithSleep(0));
    // Mesa flushes at every fence, so the paused draw may have finished on the GPU by now; only then
    // may its names be pooled. While they are not, B must get other names.
    const std::vector<uint32_t> pool = stage.load()->texturePool();
    const bool drawnNamePooled = std::find(pool.begin(), pool.end(), drawnName) != pool.end();
    auto b = tilesOf(stage, *green);
    upload(*b);
    if (!drawnNamePooled) {
        EXPECT_NE(b->tileID(0), drawnName) << "a name a pending draw reads is not reused";
        EXPECT_NE(b->tileID(1), drawnName) << "a name a pending draw reads is not reused";
    }
    drawn.release();
    drawer.join();
    EXPECT_EQ(differences(stage, pendingFrame, *red), 0u) << "the pending draw of A showed A";

    // A's draws are done now (read back): its names go to the pool and B' takes them.
    upload(*a);
    stage.display()->lockAndMakeCurrent();
    stage.begin();
    draw(stage, *a);
    glFinish();
    stage.display()->unlock();
    const std::set<uint32_t> namesOfA{a->tileID(0), a->tileID(1)};
    ASSERT_TRUE(a->unloadTilesWithSleep(0));
    auto reuse = tilesOf(stage, *green);
    upload(*reuse);
    EXPECT_EQ((std::set<uint32_t>{reuse->tileID(0), reuse->tileID(1)}), namesOfA) << "full tiles' names come back from the pool";
    stage.display()->lockAndMakeCurrent();
    stage.begin();
    draw(stage, *a);
    laterFrame = stage.read();
    EXPECT_EQ(std::count(laterFrame.begin(), laterFrame.end(), Bytes{}), long(laterFrame.size()))
        << "released tiles draw nothing";
    draw(stage, *reuse);
    EXPECT_EQ(stage.at(stage.read(), 100, 100), kGreen);
    stage.display()->unlock();
}

// The drawing thread holds the last reference and drops it while the loading thread holds the load
// context's lock: the drop does not wait for that lock; the GL objects wait on the context's release
// list and go at its next lock.
TEST(TextureTilesThreads, TheLastReferenceDroppedOnTheDrawingThreadLeavesItsObjectsForTheNextLock) {
    platform::UserDefaults::standard().set(true, "shouldUseVBO");
    pvtest::Stage stage(320, 320);
    ASSERT_TRUE(stage.isReady());
    auto tiles = tilesOf(stage, *pvtest::quadrantImage(300, 300));
    upload(*tiles);
    const uint32_t partial = tiles->tileID(1), vbo = tiles->tileVBO();
    ASSERT_NE(vbo, 0u);

    pvtest::Gate holding, dropped;
    bool openedInTime = false;
    std::thread loader([&] {
        stage.load()->lockAndMakeCurrent();
        holding.open();
        openedInTime = dropped.wait();
        stage.load()->unlock();
    });
    ASSERT_TRUE(holding.wait());
    stage.display()->lockAndMakeCurrent();
    stage.begin();
    draw(stage, *tiles);
    tiles.reset();
    EXPECT_TRUE(stage.load()->hasPendingReleases());
    stage.display()->unlock();
    dropped.open();
    loader.join();
    EXPECT_TRUE(openedInTime) << "the drop waited for the load context's lock";

    stage.load()->lockAndMakeCurrent();
    EXPECT_FALSE(stage.load()->hasPendingReleases());
    EXPECT_FALSE(glIsTexture(partial));
    EXPECT_FALSE(glIsBuffer(vbo));
    stage.load()->unlock();
    platform::UserDefaults::standard().removeObjectForKey("shouldUseVBO");
}
