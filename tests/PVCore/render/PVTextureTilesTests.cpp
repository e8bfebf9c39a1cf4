// PVTextureTiles: the grid, pooled names, geometry, the three draw paths against golden pixels,
// culling, tile records, releases and display changes.
#include "StageTestSupport.h"

#include <PVCore/render/PVTextureTiles.h>
#include <PVCore/render/PVTextureTilesForImage.h>

#include <Platform/foundation/NotificationCenter.h>
#include <Platform/foundation/UserDefaults.h>
#include <tests/support/ImageFixtures.h>
#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>

using pvtest::Bytes;

namespace {

// Runs picture tiles against a real offscreen stage and compares grid numbers, texture names,
// vertices and read-back pixels with values worked out by hand. The usual path is initialise,
// createTiles for the grid, createBitmap for the pixels, loadTilesWithSleep for the upload, then a
// draw and stage.read(). The first two of those steps after initialising may come in either order,
// but the upload needs both. The fixture keeps the display context locked and current while a test
// body runs. Tests share the "shouldUseVBO" default, which decides between client arrays and a
// vertex buffer, so it is cleared after every test.
class TilesTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(stage.isReady());
        stage.display()->lockAndMakeCurrent();
        stage.begin();
    }
    void TearDown() override {
        // The standard defaults outlive the fixture, so a value left here would switch later tests
        // to the buffer path. TearDown also runs after a failed ASSERT, which a removal at the end
        // of a test body would not.
        platform::UserDefaults::standard().removeObjectForKey("shouldUseVBO");
        stage.display()->unlock();
    }

    // Base tiles of a physical size at scale 1 (a blank picture).
    std::shared_ptr<PVTextureTiles> blankTiles(double width, double height) {
        // The result has neither grid nor bitmap. A test calls createTiles itself and, if it
        // uploads, createBitmap too.
        auto tiles = platform::make<PVTextureTiles>();
        tiles->initWithWidth(width, height, 1, stage.display(), stage.load(), nullptr);
        return tiles;
    }

    // The size leaves a margin around the 600 x 300 picture of the drawing test: 20 pixels left
    // and right, 10 above and below. A shifted picture therefore shows up as wrong pixels on both
    // sides of an edge.
    pvtest::Stage stage{640, 320};
};

// Tiles that find no vertex-buffer extension, so they draw in immediate mode.
class ImmediateModeTiles : public PVTextureTilesForImage {
public:
    // Replaces the base check instead of extending it, so the real context's capabilities never
    // get through. With the flag false the tiles keep no vertex geometry, which the drawing test
    // checks.
    void checkOpenGLCaps() override { setHasVertexBufferObjects(false); }
};

// Tiles that count how often they check their context.
class CountingTiles : public PVTextureTiles {
public:
    // Counts and then runs the real check, so these tiles otherwise behave like plain ones and
    // still build their geometry.
    void checkOpenGLCaps() override {
        ++checks;
        PVTextureTiles::checkOpenGLCaps();
    }
    int checks = 0;
};

}  // namespace

TEST_F(TilesTest, TheGridCutsThePictureInto256PixelTilesRowByRow) {
    struct Case {
        double width, height;
        unsigned long countX, countY;
        double lastWidth, lastHeight;
    };
    // The last tile takes what the full ones leave: 1000 - 3 x 256 = 232 and 600 - 2 x 256 = 88.
    // 4097 is one pixel more than 16 full columns, so a 17th column is 1 pixel wide. 512 divides
    // evenly and must not gain an empty third column, and 0 gives no tiles at all.
    const Case cases[] = {
        {1000, 600, 4, 3, 232, 88},
        {4097, 10, 17, 1, 1, 10},
        {512, 512, 2, 2, 256, 256},
        {0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        auto tiles = blankTiles(c.width, c.height);
        EXPECT_EQ(tiles->calcTileCountX(), c.countX);
        EXPECT_EQ(tiles->calcTileCountY(), c.countY);
        // Columns count from 0, so countX is the first index past the grid; it yields width 0
        // rather than a negative or wrapped remainder.
        EXPECT_EQ(tiles->calcTileWidth(c.countX), 0) << "beyond the grid";
        tiles->createTiles();
        ASSERT_EQ(tiles->tileCount(), c.countX * c.countY);
        // Without this exit, tileCount() - 1 below would wrap round to a huge unsigned index.
        if (tiles->tileCount() == 0) {
            EXPECT_FALSE(tiles->loadTilesWithSleep(0)) << "an empty picture has nothing to upload";
            continue;
        }
        const unsigned long last = tiles->tileCount() - 1;
        EXPECT_EQ(tiles->tileWidth(0), std::min(256.0, c.width));
        EXPECT_EQ(tiles->tileWidth(last), c.lastWidth);
        EXPECT_EQ(tiles->tileHeight(last), c.lastHeight);
        EXPECT_EQ(tiles->tileOriginX(last), 256.0 * double(c.countX - 1));
        EXPECT_EQ(tiles->tileOriginY(last), 256.0 * double(c.countY - 1));
        EXPECT_EQ(tiles->tileOriginX(1), c.countX > 1 ? 256 : 0) << "index 1 is the second column of row 0";
    }
    // The 17th column of a 4097-pixel picture starts strip 1.
    auto wide = blankTiles(4097, 10);
    wide->createTiles();
    // A strip holds 16 columns, 16 x 256 = 4096 pixels, so columns 0 to 15 lie in strip 0.
    EXPECT_EQ(wide->tileBufferIndex(15), 0u);
    EXPECT_EQ(wide->tileBufferIndex(16), 1u);
    ASSERT_EQ(wide->createBitmap(), 0);
    EXPECT_TRUE(wide->loadTilesWithSleep(0)) << "column 16 uploads from offset 0 of strip 1";
}

TEST_F(TilesTest, FullTilesTakeAndReturnPooledNamesTheRestAreDeleted) {
    // The fixed numbers let the test tell pooled names from newly generated ones. The 0 sits at
    // the bottom of the pool, where it is reached only after both real names are taken.
    stage.load()->setTexturePool({0, 7001, 7002});
    auto tiles = blankTiles(600, 300);  // 3 x 2: two full tiles, four partial ones
    ASSERT_EQ(tiles->createBitmap(), 0);
    tiles->createTiles();
    tiles->createTiles();
    ASSERT_EQ(tiles->tileCount(), 6u) << "a second call changes nothing";
    EXPECT_EQ(tiles->tileID(0), 7002u) << "the pool hands out its last name first";
    EXPECT_EQ(tiles->tileID(1), 7001u);
    // Tile 2 ends the first row and is 600 - 512 = 88 pixels wide, so it takes a name of its own
    // rather than a pooled one.
    const uint32_t partial = tiles->tileID(2);
    EXPECT_NE(partial, 0u);
    // Either outcome is accepted, the 0 discarded or left lying in the pool, as long as no tile
    // receives it.
    EXPECT_TRUE(stage.load()->texturePool().empty() || stage.load()->texturePool() == std::vector<uint32_t>{0})
        << "a pooled 0 is no name";
    EXPECT_TRUE(tiles->loadTilesWithSleep(0));

    pvtest::LogCapture log;
    // The bitmap has to outlive the textures. Disposing it first is refused with an error and a
    // log line, and the bitmap stays loaded; the same call returns 0 once the tiles are unloaded.
    EXPECT_EQ(tiles->disposeBitmap(), kPVRenderParameterError);
    EXPECT_TRUE(log.contains("Disposing bitmap before textures were disposed"));
    EXPECT_TRUE(tiles->bitmapIsLoaded());

    EXPECT_TRUE(tiles->unloadTilesWithSleep(0));
    EXPECT_TRUE(tiles->tilesAreUnloaded());
    EXPECT_EQ(tiles->tileCount(), 0u) << "the last release disposes the grid";
    std::vector<uint32_t> pool = stage.load()->texturePool();
    // Looks for the names anywhere in the pool, since the order of their return is not part of the
    // rule.
    EXPECT_NE(std::find(pool.begin(), pool.end(), 7001u), pool.end());
    EXPECT_NE(std::find(pool.begin(), pool.end(), 7002u), pool.end());
    // Pooled names serve full tiles only, so the name of a partial tile must be deleted and not
    // handed on.
    EXPECT_EQ(std::find(pool.begin(), pool.end(), partial), pool.end());
    // glIsTexture needs a current context, so the load context is locked just for the query.
    stage.load()->lockAndMakeCurrent();
    EXPECT_FALSE(glIsTexture(partial));
    stage.load()->unlock();
    EXPECT_EQ(tiles->disposeBitmap(), 0);
    EXPECT_FALSE(tiles->bitmapIsLoaded());
}

TEST_F(TilesTest, GeometryHoldsTwoTrianglesPerTileAndABufferOnlyWhenAsked) {
    auto tiles = blankTiles(300, 200);
    // Shows that the context could supply a buffer, so the zero tileVBO() below comes from the
    // unset default and not from a missing extension.
    ASSERT_TRUE(tiles->hasVertexBufferObjects());
    tiles->createTiles();
    const std::vector<PVVertex> geometry = tiles->tileGeometry();
    ASSERT_EQ(geometry.size(), 2u * 6);
    EXPECT_EQ(tiles->tileVBO(), 0u);
    // Tile 1 (origin 256, 44 x 200) of a picture centred on the origin; row 0 at the bottom.
    const PVVertex* t = &geometry[6];
    auto expectVertex = [](const PVVertex& v, float x, float y, float u, float w) {
        EXPECT_EQ(v.position.x, x);
        EXPECT_EQ(v.position.y, y);
        EXPECT_EQ(v.position.z, 0);
        EXPECT_EQ(v.texCoord.u, u);
        EXPECT_EQ(v.texCoord.v, w);
    };
    // Tile 1 starts at 256 - 300 / 2 = 106 and ends at 106 + 44 = 150. Texture coordinates count
    // pixels, 0 to 44 and 0 to 200, not fractions of the tile. All of these are whole numbers that
    // a float holds exactly, so comparing with == is sound.
    expectVertex(t[0], 106, -100, 0, 0);
    expectVertex(t[1], 150, 100, 44, 200);
    expectVertex(t[2], 106, 100, 0, 200);
    expectVertex(t[5], 150, -100, 44, 0);

    // Set before the second tiles are made; they have the same size as the first, so the default
    // is the only difference.
    platform::UserDefaults::standard().set(true, "shouldUseVBO");
    auto buffered = blankTiles(300, 200);
    buffered->createTiles();
    EXPECT_NE(buffered->tileVBO(), 0u);
}

TEST_F(TilesTest, APictureDrawsUprightAndExactOnEveryPath) {
    pvtest::TemporaryDirectory folder;
    auto picture = pvtest::quadrantImage(600, 300);
    pvtest::writeFile(folder / "four.png", pvtest::encodePNG(*picture));
    const std::string path = (folder / "four.png").string();
    struct Path {
        const char* name;
        bool immediate, vbo;
    };
    for (const Path& p : {Path{"immediate", true, false}, Path{"arrays", false, false}, Path{"buffer", false, true}}) {
        SCOPED_TRACE(p.name);
        // Has to precede the making of the tiles, and is written on every pass so that one path's
        // setting does not carry over to the next.
        platform::UserDefaults::standard().set(p.vbo, "shouldUseVBO");
        std::shared_ptr<PVTextureTilesForImage> tiles;
        if (p.immediate) {
            // The factory in the other branch is asked for PVTextureTilesForImage, which would use
            // the real capabilities; the immediate path needs its subclass and so makes and
            // initialises it by hand.
            tiles = platform::make<ImmediateModeTiles>();
            tiles->initWithFile(path, 1, nullptr, stage.display(), stage.load());
        } else {
            tiles = PVTextureTiles::textureTilesWithFile<PVTextureTilesForImage>(path, 1, nullptr, stage.display(), stage.load());
        }
        ASSERT_EQ(tiles->createBitmap(), 0);
        tiles->lockContext();
        tiles->createTiles();
        ASSERT_TRUE(tiles->loadTilesWithSleep(0));
        tiles->unlockContext();
        // Immediate mode keeps no vertex array, while the other two paths do; the next check
        // separates those two by their buffer.
        EXPECT_EQ(tiles->tileGeometry().empty(), p.immediate);
        EXPECT_EQ(tiles->tileVBO() != 0, p.vbo);

        stage.begin();
        tiles->drawWithBaseColor({1, 1, 1, 1}, {}, stage.size(), true, false);
        const std::vector<Bytes> drawn = stage.read();
        size_t wrong = 0;
        for (int y = 0; y < 320; ++y) {
            for (int x = 0; x < 640; ++x) {
                // The picture is centred: (640 - 600) / 2 = 20 and (320 - 300) / 2 = 10. Stage
                // pixel (20, 10) must equal picture pixel (0, 0), and everything outside must
                // still be clear.
                const bool inside = x >= 20 && x < 620 && y >= 10 && y < 310;
                const Bytes expected =
                    inside ? pvtest::bgraOf(pvtest::pixelAt(*picture, size_t(x - 20), size_t(y - 10))) : Bytes{};
                // Adds up mismatches so that a broken path gives one failure with a count, not up
                // to 204,800 separate ones.
                wrong += stage.at(drawn, x, y) != expected;
            }
        }
        EXPECT_EQ(wrong, 0u) << "pixels differing from the file";
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
}

TEST_F(TilesTest, CullingSkipsTilesWhoseBoxMissesOrOnlyTouchesTheStage) {
    auto tiles = blankTiles(512, 256);  // two tiles: x -256..0 and 0..256, y -128..128
    tiles->createTiles();
    // Hides the fixture's stage inside this test. The size is centred on the origin, so its edges
    // lie at -50 and 50 on both axes.
    const platform::Size stage{100, 100};
    struct Case {
        PVTransformValues t;  // physical transform
        bool left, right;
    };
    // The boxes are symmetric about y = 0 before turning, so the negative vertical zoom does not
    // alter them. In the fourth case the lower edge is 178 - 128 = 50, exactly the stage's top. In
    // the turned case the left tile spans y from 50 - 51.2 = -1.2 to 50 and is kept.
    const Case cases[] = {
        {{0, 0, 1, -1, 0}, true, true},
        {{50, 0, 1, -1, 0}, true, false},        // the right tile's box begins at x = 50: touching only
        {{49, 0, 1, -1, 0}, true, true},
        {{0, 178, 1, -1, 0}, false, false},      // both touch the top edge
        {{0, 0, 0.1, -0.1, 0}, true, true},
        {{0, 50, 0.2, -0.2, 90}, true, false},   // turned: the right tile lies above, from y = 50
        {{0, 0, 1, -1, 45}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.t.x << ", " << c.t.y << " zoom " << c.t.zoomx << " turned " << c.t.rotation);
        EXPECT_EQ(tiles->shouldDrawTile(0, c.t, stage), c.left);
        EXPECT_EQ(tiles->shouldDrawTile(1, c.t, stage), c.right);
    }
    // A quarter turn swaps the axes: x 0..256 becomes y 0..256, and y -128..128 becomes x
    // -128..128. The tolerance is for the sine and cosine, which are not exact at 90 degrees.
    const platform::Rect box = tiles->enclosingBoundsForTile(1, {0, 0, 1, -1, 90});
    EXPECT_NEAR(box.minX(), -128, 1e-9);
    EXPECT_NEAR(box.maxX(), 128, 1e-9);
    EXPECT_NEAR(box.minY(), 0, 1e-9);
    EXPECT_NEAR(box.maxY(), 256, 1e-9);
}

TEST_F(TilesTest, DrawingFarOffTheStageCullsOnlyWhenAsked) {
    // A 600-pixel square of 3 x 3 tiles turned by 30 degrees and moved so that only some of its
    // tiles reach the stage: with culling the same pixels result.
    auto picture = pvtest::quadrantImage(600, 600);
    auto tiles = pvtest::uploadedTiles(stage, *picture);
    std::vector<std::vector<Bytes>> frames;
    // Both passes draw the same transform, differing only in the culling flag.
    for (bool optimize : {false, true}) {
        stage.begin();
        tiles->drawWithBaseColor({1, 1, 1, 1}, {-500, 300, 1, 1, 30}, stage.size(), optimize, false);
        frames.push_back(stage.read());
    }
    EXPECT_EQ(frames[0], frames[1]);
    // Two blank frames would also be equal, so at least one pixel must differ from the cleared
    // background.
    EXPECT_NE(std::count(frames[0].begin(), frames[0].end(), Bytes{}), long(frames[0].size())) << "something shows";
    // shouldDrawTile works with physical transforms, so the logical one given to the draw is
    // converted first.
    const PVTransformValues physical = tiles->physicalTransformForLogicalTransform({-500, 300, 1, 1, 30});
    int culled = 0;
    for (unsigned long i = 0; i < tiles->tileCount(); ++i) culled += !tiles->shouldDrawTile(i, physical, stage.size());
    // At least one of the nine tiles must be dropped and at least one kept; otherwise the equal
    // frames would say nothing about culling.
    EXPECT_GT(culled, 0);
    EXPECT_LT(culled, 9);
}

TEST_F(TilesTest, TileRecordsListEveryTileInOrder) {
    auto tiles = pvtest::uploadedTiles(stage, *pvtest::solidImage(300, 10, pvtest::kRed));
    const std::vector<PVTextureTileInfo> infos = tiles->newTilesInfo();
    ASSERT_EQ(infos.size(), 2u);
    // A record holds the texture name, then width and height. 300 pixels split into 256 and 44,
    // and the second record shows the real width of the partial tile.
    EXPECT_EQ(infos[0], (PVTextureTileInfo{tiles->tileID(0), 256, 10}));
    EXPECT_EQ(infos[1], (PVTextureTileInfo{tiles->tileID(1), 44, 10}));
    EXPECT_EQ(tiles->tileInfo(1), infos[1]);
}

TEST_F(TilesTest, ADisplayChangeChecksTheContextAgainAndKeepsTheGeometry) {
    auto tiles = platform::make<CountingTiles>();
    tiles->initWithWidth(300, 10, 1, stage.display(), stage.load(), nullptr);
    EXPECT_EQ(tiles->checks, 1);
    tiles->createTiles();
    // The count is read straight after posting, so the tiles must react before the post returns.
    platform::NotificationCenter::defaultCenter().postNotificationName(kPVOpenGLDidChangeNotification);
    EXPECT_EQ(tiles->checks, 2);
    EXPECT_FALSE(tiles->tileGeometry().empty());
    // With the tiles gone, the second post must not reach them; an observer still registered would
    // be called on a destroyed object.
    tiles.reset();
    platform::NotificationCenter::defaultCenter().postNotificationName(kPVOpenGLDidChangeNotification);
}

TEST_F(TilesTest, PausesOutOfRangeAreClampedAndTilesWithoutABitmapAreNotUploaded) {
    pvtest::LogCapture log;
    auto tiles = blankTiles(300, 10);
    tiles->createTiles();
    // The grid exists here, so the missing bitmap alone makes the upload fail, and the failure is
    // logged.
    EXPECT_FALSE(tiles->loadTileWithSleep(0)) << "no bitmap yet";
    EXPECT_TRUE(log.contains("lies outside the bitmap"));
    ASSERT_EQ(tiles->createBitmap(), 0);
    // One call uploads one tile. The 300-pixel picture has two, so this call and the one with 0
    // together complete the upload.
    EXPECT_TRUE(tiles->loadTileWithSleep(-5));
    EXPECT_FALSE(log.contains("UThread::Sleep")) << "a negative pause is no pause";
    EXPECT_TRUE(tiles->loadTileWithSleep(0));
    EXPECT_TRUE(tiles->tilesAreLoaded());
    auto noContext = platform::make<PVTextureTiles>();
    // Without a load context, initialising logs the problem and createTiles leaves the grid empty.
    // The draw at the end has no check of its own: it passes by returning normally with no tiles.
    noContext->initWithWidth(300, 10, 1, stage.display(), nullptr, nullptr);
    EXPECT_TRUE(log.contains("inLoadContext == nil"));
    noContext->createTiles();
    EXPECT_EQ(noContext->tileCount(), 0u);
    noContext->drawWithBaseColor({1, 1, 1, 1}, {}, stage.size(), false, false);
}
