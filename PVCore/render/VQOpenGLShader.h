#pragma once
// VQOpenGLShader: one GLSL program (a vertex and a fragment shader, GLSL 1.20 for the legacy profile,
// sampling rectangle textures) with typed uniform setters.
//
// The program is built, used and deleted in the context that is current on the calling thread (any
// context of the share group: programs are shared objects), so callers hold a context's lock and
// have it current. The setters act on the current program: call beginUsingShader() first. A uniform
// the program does not have is logged on every set and sets nothing; drawing goes on.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

class VQOpenGLShader {
public:
    // Both answer nullptr (logged) when a source cannot be read, does not compile or does not link.
    static std::shared_ptr<VQOpenGLShader> makeWithVertexSourcePath(const std::filesystem::path& vertexPath,
                                                                    const std::filesystem::path& fragmentPath);
    static std::shared_ptr<VQOpenGLShader> makeWithVertexSourceCode(const std::string& vertexSource,
                                                                    const std::string& fragmentSource);
    // The program of the core bundle's resources "<name>.vs" and "<name>.fs"; nullptr (one log
    // line) when either is missing or the program does not build.
    static std::shared_ptr<VQOpenGLShader> makeWithResourceName(const std::string& name);

    VQOpenGLShader() = default;
    // Deletes the program in the current context (logged and left when none is current).
    ~VQOpenGLShader();
    VQOpenGLShader(const VQOpenGLShader&) = delete;
    VQOpenGLShader& operator=(const VQOpenGLShader&) = delete;

    // The initializers the factories run; false for a shader that is not usable. Source files may
    // share text: a line `#include "name"` stands for the file of that name in the same folder.
    bool initWithVertexSourcePath(const std::filesystem::path& vertexPath, const std::filesystem::path& fragmentPath);
    bool initWithVertexSourceCode(const std::string& vertexSource, const std::string& fragmentSource);

    void setFloat(float x, const char* uniform);
    void setFloat(float x, float y, const char* uniform);
    void setFloat(float x, float y, float z, const char* uniform);
    void setFloat(float x, float y, float z, float w, const char* uniform);
    void setInt(int32_t x, const char* uniform);
    void setInt(int32_t x, int32_t y, const char* uniform);
    void setInt(int32_t x, int32_t y, int32_t z, const char* uniform);
    void setInt(int32_t x, int32_t y, int32_t z, int32_t w, const char* uniform);
    // `count` scalars.
    void setFloatArray(const float* values, int count, const char* uniform);
    void setIntArray(const int32_t* values, int count, const char* uniform);
    // One 4 x 4, 3 x 3 or 2 x 2 matrix for a count of 16, 9 or 4 floats; any other count sets nothing.
    void setMatrix(const float* values, int count, bool transpose, const char* uniform);

    // The uniform's location, -1 (logged) when the program has none of that name.
    int uniformLocation(const char* uniform) const;

    void beginUsingShader();
    void endUsingShader();
    uint32_t programObject() const { return programObject_; }

private:
    bool compileAndAttach(uint32_t type, const std::string& source);
    void releaseProgram();

    uint32_t programObject_ = 0;
};
