/*
 * Checks that shader programs are built from strings, files and the core bundle, that uniforms
 * reach them, and that failures give null or false and a log line. The fixture keeps a display
 * context locked and current for the whole test, because building, setting and reading back are
 * all GL calls on it. Values are set between beginUsingShader and endUsingShader and checked by
 * drawing a pixel or asking the program. The last test goes through the context's registry of
 * named programs.
 */
#include "RenderTestSupport.h"

#include <PVCore/render/GLContext+Shader.h>
#include <PVCore/render/VQOpenGLShader.h>
#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

namespace {

const std::array<float, 16> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const std::array<float, 4> kIdentity2 = {1, 0, 0, 1};

class VQOpenGLShaderTest : public testing::Test {
protected:
    void SetUp() override {
        context = pvtest::makeDisplayContext();
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(context->lockAndMakeCurrent());
    }
    // Runs even when SetUp failed, so the context may be null here.
    void TearDown() override {
        if (context) context->unlock();
    }

    // Asks the program itself for the stored values, in GL's column order, so a set that was
    // ignored shows as the old matrix.
    std::array<float, 16> uniformMatrix(const VQOpenGLShader& shader, const char* name) {
        std::array<float, 16> values{};
        glGetUniformfv(shader.programObject(), glGetUniformLocation(shader.programObject(), name), values.data());
        return values;
    }

    std::shared_ptr<platform::gl::Context> context;
};

GLint currentProgram() {
    // 0 means that no program is in use, so the start value of -1 keeps a failed query from
    // looking like that.
    GLint program = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    return program;
}

}  // namespace

TEST_F(VQOpenGLShaderTest, ATestProgramDrawsTheColourItsUniformsGive) {
    auto shader = VQOpenGLShader::makeWithVertexSourceCode(pvtest::kSolidVertexShader, pvtest::kSolidFragmentShader);
    ASSERT_NE(shader, nullptr);
    shader->beginUsingShader();
    EXPECT_EQ(currentProgram(), GLint(shader->programObject()));
    shader->setFloat(0.4f, 0.8f, 1.0f, 1.0f, "uColor");
    shader->setFloat(0.5f, "uOpacity");
    shader->setMatrix(kIdentity.data(), 16, false, "uMatrix");
    shader->setMatrix(kIdentity2.data(), 4, false, "uRotation");
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    pvtest::drawFullViewQuad();
    std::array<float, 4> pixel = pvtest::readPixel(2, 2);
    // The colour times the opacity of 0.5: 0.4 becomes 0.2, 0.8 becomes 0.4, and blue and alpha
    // become 0.5. The check allows one step of an 8-bit channel.
    const std::array<float, 4> expected = {0.2f, 0.4f, 0.5f, 0.5f};
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(pixel[c], expected[c], 1.0 / 255) << "channel " << c;
    shader->endUsingShader();
    EXPECT_EQ(currentProgram(), 0);
}

TEST_F(VQOpenGLShaderTest, MatrixCountsOtherThan16_9Or4SetNothingAndTheTransposeFlagIsPassedOn) {
    auto shader = VQOpenGLShader::makeWithVertexSourceCode(pvtest::kSolidVertexShader, pvtest::kSolidFragmentShader);
    ASSERT_NE(shader, nullptr);
    shader->beginUsingShader();
    std::array<float, 16> rows{};
    // Sixteen different values make any swapped or lost element visible.
    for (int i = 0; i < 16; ++i) rows[size_t(i)] = float(i);
    shader->setMatrix(rows.data(), 16, false, "uMatrix");
    EXPECT_EQ(uniformMatrix(*shader, "uMatrix"), rows);
    const std::array<float, 16> zeros{};
    // 6 is no supported count. Zeros are passed so that even a partial write would change the
    // matrix read back next.
    shader->setMatrix(zeros.data(), 6, false, "uMatrix");
    EXPECT_EQ(uniformMatrix(*shader, "uMatrix"), rows);
    shader->setMatrix(rows.data(), 16, true, "uMatrix");
    // Element 1 was 1; after transposing, it is the first value of the second group of four, which
    // is 4.
    EXPECT_EQ(uniformMatrix(*shader, "uMatrix")[1], 4.f) << "transposed";
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    shader->endUsingShader();
}

TEST_F(VQOpenGLShaderTest, AMissingUniformIsLoggedOnEverySetAndSetsNothing) {
    auto shader = VQOpenGLShader::makeWithVertexSourceCode(pvtest::kSolidVertexShader, pvtest::kSolidFragmentShader);
    ASSERT_NE(shader, nullptr);
    shader->beginUsingShader();
    pvtest::LogCapture log;
    EXPECT_EQ(shader->uniformLocation("uNowhere"), -1);
    shader->setFloat(1.0f, "uNowhere");
    // One warning from the lookup and one from setFloat: a missing name is reported each time, not
    // just once.
    EXPECT_EQ(log.count("WARNING: No uniform named \"uNowhere\""), 2u);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    shader->endUsingShader();
}

TEST_F(VQOpenGLShaderTest, ACompileErrorIsLoggedAndAnswersNil) {
    pvtest::LogCapture log;
    // The fragment source names an undeclared variable and lacks a semicolon, so it cannot
    // compile. The link log is expected as well as the compile log.
    EXPECT_EQ(VQOpenGLShader::makeWithVertexSourceCode(pvtest::kSolidVertexShader, "#version 120\nvoid main() { oops }\n"),
              nullptr);
    EXPECT_TRUE(log.contains(">> Shader compile log:"));
    EXPECT_TRUE(log.contains("Program link log:"));
    EXPECT_EQ(VQOpenGLShader::makeWithVertexSourceCode("", pvtest::kSolidFragmentShader), nullptr) << "no source";
}

TEST_F(VQOpenGLShaderTest, UnreadableSourceFilesAreLoggedWithTheirPath) {
    pvtest::TemporaryDirectory folder;
    std::ofstream(folder / "ok.vs") << pvtest::kSolidVertexShader;
    // A directory exists under the name but holds no text to read, so checking for existence alone
    // would not catch it.
    std::filesystem::create_directory(folder / "directory.fs");
    pvtest::LogCapture log;
    // Only one path is bad in each call, which ties the log line to that path. The vertex file
    // serves as the fragment here, since the missing first file already decides the result.
    EXPECT_EQ(VQOpenGLShader::makeWithVertexSourcePath(folder / "missing.vs", folder / "ok.vs"), nullptr);
    EXPECT_TRUE(log.contains("failed to load vertexSourceCode for " + (folder / "missing.vs").string()));
    EXPECT_EQ(VQOpenGLShader::makeWithVertexSourcePath(folder / "ok.vs", folder / "directory.fs"), nullptr);
    EXPECT_TRUE(log.contains("failed to load fragmentSourceCode for " + (folder / "directory.fs").string()));
}

TEST_F(VQOpenGLShaderTest, SourceFilesIncludeSharedTextFromTheirFolder) {
    pvtest::TemporaryDirectory folder;
    const std::string fragment = pvtest::kSolidFragmentShader;
    // Everything before main, the uniforms included, moves to a shared file. The fragment can then
    // build only if its include and the one nested inside it are both expanded.
    const size_t body = fragment.find("void main()");
    std::ofstream(folder / "ok.vs") << pvtest::kSolidVertexShader;
    std::ofstream(folder / "uniforms.glsl") << fragment.substr(0, body);
    std::ofstream(folder / "nested.glsl") << "#include \"uniforms.glsl\"\n";
    std::ofstream(folder / "solid.fs") << "// the program's fragment\n#include \"nested.glsl\"\n" << fragment.substr(body);
    std::ofstream(folder / "missing.fs") << "#include \"none.glsl\"\n";
    std::ofstream(folder / "outside.fs") << "#include \"../uniforms.glsl\"\n";
    // A file that includes itself would expand without end, so it has to be refused.
    std::ofstream(folder / "loop.fs") << "#include \"loop.fs\"\n";
    auto shader = VQOpenGLShader::makeWithVertexSourcePath(folder / "ok.vs", folder / "solid.fs");
    ASSERT_NE(shader, nullptr);
    // The name is declared only in the text that came through the nested include.
    EXPECT_NE(shader->uniformLocation("uColor"), -1);
    pvtest::LogCapture log;
    for (const char* name : {"missing.fs", "outside.fs", "loop.fs"})
        EXPECT_EQ(VQOpenGLShader::makeWithVertexSourcePath(folder / "ok.vs", folder / name), nullptr) << name;
    // The file that isn't there is reported with a reason, while the path leading out of the
    // folder and the loop are refused outright.
    EXPECT_TRUE(log.contains("include \"none.glsl\": "));
    EXPECT_TRUE(log.contains("include \"../uniforms.glsl\" refused"));
    EXPECT_TRUE(log.contains("include \"loop.fs\" refused"));
}

TEST_F(VQOpenGLShaderTest, TheContextRegistryKeepsProgramsBuiltFromTheCoreBundle) {
    pvtest::ScopedCoreBundle bundle;
    bundle.write("Solid.vs", pvtest::kSolidVertexShader);
    bundle.write("Solid.fs", pvtest::kSolidFragmentShader);
    bundle.write("OnlyVertex.vs", pvtest::kSolidVertexShader);
    bundle.write("Broken.vs", pvtest::kSolidVertexShader);
    bundle.write("Broken.fs", "not GLSL");

    // There is no registry until a program has been built, so callers must expect null and not an
    // empty one.
    EXPECT_EQ(shadersDictionary(*context), nullptr);
    pvtest::LogCapture log;
    EXPECT_FALSE(createShaderWithName(*context, "OnlyVertex"));
    EXPECT_TRUE(log.contains("no resource OnlyVertex.fs"));
    EXPECT_EQ(shadersDictionary(*context), nullptr) << "made only at the first program that builds";
    // Both files exist here, so this failure comes from building the program and not from finding
    // its sources.
    EXPECT_FALSE(createShaderWithName(*context, "Broken"));

    ASSERT_TRUE(createShaderWithName(*context, "Solid"));
    auto solid = shaderWithName(*context, "Solid");
    ASSERT_NE(solid, nullptr);
    EXPECT_FALSE(createShaderWithName(*context, "OnlyVertex"));
    EXPECT_EQ(shadersDictionary(*context)->size(), 1u) << "a failure leaves the registry unchanged";
    EXPECT_EQ(shaderWithName(*context, "OnlyVertex"), nullptr);
    EXPECT_EQ(shaderWithName(*context, ""), nullptr);

    ASSERT_TRUE(beginUsingShaderWithName(*context, "Solid"));
    EXPECT_EQ(currentProgram(), GLint(solid->programObject()));
    // An unknown name answers false and must not unbind what is in use, so a caller that ignores
    // the answer goes on drawing with the earlier program.
    EXPECT_FALSE(beginUsingShaderWithName(*context, "Unknown"));
    EXPECT_EQ(currentProgram(), GLint(solid->programObject())) << "the current program stays";
    endUsingShader(*context);
    EXPECT_EQ(currentProgram(), 0);

    // Removes the registry's hold only. The program is no longer current by now, so the shared
    // pointer taken above is what keeps it alive for the last check.
    disposeShaderWithName(*context, "Solid");
    disposeShaderWithName(*context, "");
    EXPECT_EQ(shaderWithName(*context, "Solid"), nullptr);
    EXPECT_TRUE(glIsProgram(solid->programObject())) << "the program lives while someone holds the shader";
}
