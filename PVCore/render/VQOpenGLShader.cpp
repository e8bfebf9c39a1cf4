/*
 * Turns a vertex and a fragment source into one linked GL program and passes uniform values to it.
 * A resource name becomes two paths, the paths become two texts with their includes expanded, and
 * the texts are compiled, attached and linked; a failure at one of these stages ends the chain
 * with a null shader. The GL name in programObject_ is the only state: nonzero after a successful
 * build, 0 before one and after a failed one. Setters look their location up by name on each call
 * and write to whichever program is bound, so the binding must come first.
 */
#include <PVCore/render/VQOpenGLShader.h>

#include <PVCore/PVCoreBundle.h>

#include <Platform/gl/Context.h>
#include <VQFoundation/VQLog.h>

#include <epoxy/gl.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

namespace {

// The text of a file, or nothing with the reason in `error`.
std::optional<std::string> readText(const std::filesystem::path& path, std::string& error) {
    // With an error code passed in, a failed lookup is reported instead of thrown. A directory
    // leaves the code clear, which is when the fixed text is used.
    std::error_code status;
    if (!std::filesystem::is_regular_file(path, status)) {
        error = status ? status.message() : "not a regular file";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "read error";
        return std::nullopt;
    }
    return text;
}

// A source file's text with each line `#include "name"` replaced by the text of the file of that
// name (one path component) in the same folder, itself expanded, up to kMaxIncludeDepth deep.
constexpr int kMaxIncludeDepth = 8;

// Copies the text line by line and recurses for includes. There is no include guard: a file named
// twice is inserted twice. On failure `error` holds the reason and the text gathered so far is
// dropped.
std::optional<std::string> readSource(const std::filesystem::path& path, std::string& error, int depth = 0) {
    std::optional<std::string> text = readText(path, error);
    if (!text) return std::nullopt;
    std::string expanded;
    size_t start = 0;
    while (start < text->size()) {
        size_t end = text->find('\n', start);
        // A last line without a newline ends at the text's end. For "a\nb" the ends are 1 and 3,
        // so start goes 0, 2, 4 and the loop stops; the output gains the final newline.
        if (end == std::string::npos) end = text->size();
        const std::string_view line(text->data() + start, end - start);
        constexpr std::string_view directive = "#include \"";
        // The directive must begin the line and the closing quote must end it, with at least one
        // character between. An indented include or one with trailing text is copied through as it
        // stands.
        if (line.substr(0, directive.size()) == directive && line.size() > directive.size() + 1 && line.back() == '"') {
            // The prefix has 10 characters, so `#include "a"` (12) gives substr(10, 1), which is
            // "a".
            const std::string name(line.substr(directive.size(), line.size() - directive.size() - 1));
            // Refusing slashes and dot names keeps the lookup in the including file's own folder.
            // The depth limit is also what ends a file that includes itself: the top file has
            // depth 0, and one at depth 8 may include nothing more.
            if (name.find('/') != std::string::npos || name == "." || name == ".." || depth >= kMaxIncludeDepth) {
                error = "include \"" + name + "\" refused";
                return std::nullopt;
            }
            std::optional<std::string> included = readSource(path.parent_path() / name, error, depth + 1);
            if (!included) {
                // Each level puts its own name in front, so the message reads as the chain of
                // includes from the outermost to the failing file.
                error = "include \"" + name + "\": " + error;
                return std::nullopt;
            }
            expanded += *included;
            if (!expanded.empty() && expanded.back() != '\n') expanded += '\n';
        } else {
            expanded.append(line).append("\n");
        }
        start = end + 1;
    }
    return expanded;
}

// The log of a program or a shader object, chosen by the flag because GL has separate queries for
// the two. Empty when GL has nothing to say.
std::string infoLog(GLuint object, bool program) {
    GLint length = 0;
    if (program) glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    // GL's length counts the terminating NUL, so 1 also means an empty log.
    if (length <= 1) return {};
    std::string log(size_t(length), '\0');
    if (program) glGetProgramInfoLog(object, length, nullptr, log.data());
    else glGetShaderInfoLog(object, length, nullptr, log.data());
    // Drops the NUL that GL wrote inside the string's counted size.
    log.resize(std::strlen(log.c_str()));
    return log;
}

}  // namespace

std::shared_ptr<VQOpenGLShader> VQOpenGLShader::makeWithVertexSourcePath(const std::filesystem::path& vertexPath,
                                                                         const std::filesystem::path& fragmentPath) {
    auto shader = std::make_shared<VQOpenGLShader>();
    // On failure the only reference goes away here; the initializer has left no program behind, so
    // the destructor makes no GL call.
    return shader->initWithVertexSourcePath(vertexPath, fragmentPath) ? shader : nullptr;
}

std::shared_ptr<VQOpenGLShader> VQOpenGLShader::makeWithVertexSourceCode(const std::string& vertexSource,
                                                                         const std::string& fragmentSource) {
    auto shader = std::make_shared<VQOpenGLShader>();
    return shader->initWithVertexSourceCode(vertexSource, fragmentSource) ? shader : nullptr;
}

std::shared_ptr<VQOpenGLShader> VQOpenGLShader::makeWithResourceName(const std::string& name) {
    std::shared_ptr<platform::Bundle> bundle = PVCoreBundle::bundle();
    // Without a bundle both paths stay empty and the one check below covers that case too. When
    // both are absent, the log names the "vs" resource.
    auto vertexPath = bundle ? bundle->pathForResource(name, "vs") : std::nullopt;
    auto fragmentPath = bundle ? bundle->pathForResource(name, "fs") : std::nullopt;
    if (!vertexPath || !fragmentPath) {
        VQLog("%s: no resource %s.%s in %s", __PRETTY_FUNCTION__, name.c_str(), vertexPath ? "fs" : "vs",
              PVCoreBundle::kIdentifier);
        return nullptr;
    }
    return makeWithVertexSourcePath(*vertexPath, *fragmentPath);
}

VQOpenGLShader::~VQOpenGLShader() {
    releaseProgram();
}

// The name is set to 0 on both branches, so a second call, or the destructor after it, does
// nothing.
void VQOpenGLShader::releaseProgram() {
    if (programObject_ == 0) return;
    if (platform::gl::Context::isAnyContextCurrent()) glDeleteProgram(programObject_);
    else VQLog("%s: no OpenGL context is current; program %u is left", __PRETTY_FUNCTION__, programObject_);
    programObject_ = 0;
}

bool VQOpenGLShader::initWithVertexSourcePath(const std::filesystem::path& vertexPath,
                                              const std::filesystem::path& fragmentPath) {
    std::string error;
    std::optional<std::string> vertex = readSource(vertexPath, error);
    if (!vertex) {
        VQLog("%s failed to load vertexSourceCode for %s: (%s)", __PRETTY_FUNCTION__, vertexPath.c_str(), error.c_str());
        return false;
    }
    std::optional<std::string> fragment = readSource(fragmentPath, error);
    if (!fragment) {
        VQLog("%s failed to load fragmentSourceCode for %s: (%s)", __PRETTY_FUNCTION__, fragmentPath.c_str(),
              error.c_str());
        return false;
    }
    // A context is first needed here; reading and expanding the files above makes no GL call.
    return initWithVertexSourceCode(*vertex, *fragment);
}

// Needs an existing programObject_. False means only that GL gave no shader object; a compile
// error still answers true, so the caller must check the link status.
bool VQOpenGLShader::compileAndAttach(uint32_t type, const std::string& source) {
    GLuint shader = glCreateShader(type);
    if (shader == 0) return false;
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (!compiled) {
        std::string log = infoLog(shader, false);
        if (!log.empty()) VQLog(">> Shader compile log:\n%s", log.c_str());
    }
    // Attached even when it failed, so that the link fails and reports.
    glAttachShader(programObject_, shader);
    // The attached shader is only marked for deletion: GL keeps it until the program is deleted,
    // so no shader name has to be stored.
    glDeleteShader(shader);
    return true;
}

bool VQOpenGLShader::initWithVertexSourceCode(const std::string& vertexSource, const std::string& fragmentSource) {
    if (!platform::gl::Context::isAnyContextCurrent()) {
        VQLog("%s: no OpenGL context is current", __PRETTY_FUNCTION__);
        return false;
    }
    // Initializing again replaces the earlier program, which is gone even if the new build fails.
    releaseProgram();
    programObject_ = glCreateProgram();
    // The order matters: each test runs only if those before it passed, so an empty source stops
    // the build before anything is compiled.
    bool ready = programObject_ != 0 && !vertexSource.empty() && !fragmentSource.empty() &&
                 compileAndAttach(GL_VERTEX_SHADER, vertexSource) && compileAndAttach(GL_FRAGMENT_SHADER, fragmentSource);
    if (ready) {
        glLinkProgram(programObject_);
        GLint linked = GL_FALSE;
        glGetProgramiv(programObject_, GL_LINK_STATUS, &linked);
        ready = linked == GL_TRUE;
    }
    if (!ready) {
        if (programObject_ != 0) {
            // The log belongs to the program object and must be read before the release below.
            std::string log = infoLog(programObject_, true);
            if (!log.empty()) VQLog("%s Program link log:\n%s", __PRETTY_FUNCTION__, log.c_str());
        }
        releaseProgram();
    }
    return ready;
}

int VQOpenGLShader::uniformLocation(const char* uniform) const {
    // GL also answers -1 for a uniform that is declared but not active in the linked program. The
    // glUniform calls ignore location -1, so the setters pass it on unchecked.
    GLint location = programObject_ != 0 && uniform ? glGetUniformLocation(programObject_, uniform) : -1;
    if (location == -1) VQLog("%s WARNING: No uniform named \"%s\"", __PRETTY_FUNCTION__, uniform ? uniform : "(null)");
    return location;
}

void VQOpenGLShader::setFloat(float x, const char* uniform) {
    glUniform1f(uniformLocation(uniform), x);
}

void VQOpenGLShader::setFloat(float x, float y, const char* uniform) {
    glUniform2f(uniformLocation(uniform), x, y);
}

void VQOpenGLShader::setFloat(float x, float y, float z, const char* uniform) {
    glUniform3f(uniformLocation(uniform), x, y, z);
}

void VQOpenGLShader::setFloat(float x, float y, float z, float w, const char* uniform) {
    glUniform4f(uniformLocation(uniform), x, y, z, w);
}

void VQOpenGLShader::setInt(int32_t x, const char* uniform) {
    glUniform1i(uniformLocation(uniform), x);
}

void VQOpenGLShader::setInt(int32_t x, int32_t y, const char* uniform) {
    glUniform2i(uniformLocation(uniform), x, y);
}

void VQOpenGLShader::setInt(int32_t x, int32_t y, int32_t z, const char* uniform) {
    glUniform3i(uniformLocation(uniform), x, y, z);
}

void VQOpenGLShader::setInt(int32_t x, int32_t y, int32_t z, int32_t w, const char* uniform) {
    glUniform4i(uniformLocation(uniform), x, y, z, w);
}

void VQOpenGLShader::setFloatArray(const float* values, int count, const char* uniform) {
    // A null pointer or a count below 1 returns before the lookup, so it logs nothing.
    if (values && count > 0) glUniform1fv(uniformLocation(uniform), count, values);
}

void VQOpenGLShader::setIntArray(const int32_t* values, int count, const char* uniform) {
    if (values && count > 0) glUniform1iv(uniformLocation(uniform), count, values);
}

// `count` is the number of floats and selects the matrix size; the 1 passed to GL is the number of
// matrices. GL expects column-major values, so `transpose` is for row-major ones.
void VQOpenGLShader::setMatrix(const float* values, int count, bool transpose, const char* uniform) {
    if (!values) return;
    GLboolean flag = transpose ? GL_TRUE : GL_FALSE;
    switch (count) {
        case 16: glUniformMatrix4fv(uniformLocation(uniform), 1, flag, values); break;
        case 9: glUniformMatrix3fv(uniformLocation(uniform), 1, flag, values); break;
        case 4: glUniformMatrix2fv(uniformLocation(uniform), 1, flag, values); break;
        default: break;
    }
}

void VQOpenGLShader::beginUsingShader() {
    glUseProgram(programObject_);
}

void VQOpenGLShader::endUsingShader() {
    // Leaves no program bound; one that was bound before beginUsingShader() is not restored.
    glUseProgram(0);
}
