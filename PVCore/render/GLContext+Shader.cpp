/*
 * Stores shader programs by name in a map attached to the context object, so no global table is
 * needed. createShaderWithName fills the map, and beginUsingShaderWithName looks a program up and
 * makes it current until endUsingShader.
 */
#include <PVCore/render/GLContext+Shader.h>

#include <VQFoundation/VQLog.h>

#include <epoxy/gl.h>

namespace {

// The associated-object key of the registry.
const char kShadersKey = 0;

}  // namespace

std::shared_ptr<PVShadersDictionary> shadersDictionary(const platform::gl::Context& context) {
    // The cast is unchecked. It holds because the key is private to this source and
    // setShadersDictionary stores only this map type under it.
    return std::static_pointer_cast<PVShadersDictionary>(context.associatedObject(&kShadersKey));
}

void setShadersDictionary(platform::gl::Context& context, std::shared_ptr<PVShadersDictionary> dictionary) {
    context.setAssociatedObject(&kShadersKey, std::move(dictionary));
}

bool createShaderWithName(platform::gl::Context& context, const std::string& name) {
    // Built before the registry is touched, so a failure keeps an earlier program of the same
    // name, while a success replaces it.
    auto shader = VQOpenGLShader::makeWithResourceName(name);
    if (!shader) return false;
    auto dictionary = shadersDictionary(context);
    if (!dictionary) {
        dictionary = std::make_shared<PVShadersDictionary>();
        setShadersDictionary(context, dictionary);
    }
    (*dictionary)[name] = std::move(shader);
    return true;
}

std::shared_ptr<VQOpenGLShader> shaderWithName(const platform::gl::Context& context, const std::string& name) {
    auto dictionary = shadersDictionary(context);
    if (name.empty() || !dictionary) return nullptr;
    auto it = dictionary->find(name);
    return it == dictionary->end() ? nullptr : it->second;
}

void disposeShaderWithName(platform::gl::Context& context, const std::string& name) {
    // Only the registry's reference goes; a caller still holding the shared pointer keeps the
    // shader object alive.
    if (auto dictionary = shadersDictionary(context)) dictionary->erase(name);
}

bool beginUsingShaderWithName(const platform::gl::Context& context, const std::string& name) {
    auto shader = shaderWithName(context, name);
    // Program 0 means no program in OpenGL, so it counts as missing.
    if (!shader || shader->programObject() == 0) return false;
    shader->beginUsingShader();
    return true;
}

void endUsingShader(const platform::gl::Context&) {
    glUseProgram(0);
}
