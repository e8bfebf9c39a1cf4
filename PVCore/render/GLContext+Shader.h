#pragma once
// The named shader programs of a context: a registry from program name to VQOpenGLShader, kept in
// the context's associated-object slot (one registry per context object, made at the first
// successful createShaderWithName). Programs are loaded from the core framework's bundle
// ("com.velqo.PVCore") as "<name>.vs" and "<name>.fs".
//
// The GL work happens in the context that is current on the calling thread: make the receiving
// context current first (hold its lock). The registry is filled while the display context is set
// up and only read afterwards; the programs are shared by every context of the share group.
#include <PVCore/render/VQOpenGLShader.h>

#include <Platform/gl/Context.h>

#include <map>
#include <memory>
#include <string>

using PVShadersDictionary = std::map<std::string, std::shared_ptr<VQOpenGLShader>>;

// Builds the program from the two resources and keeps it under the name; false (logged, registry
// unchanged) when a resource is missing or unreadable or the program does not build.
bool createShaderWithName(platform::gl::Context& context, const std::string& name);
// The kept program, or nullptr (also for an empty name).
std::shared_ptr<VQOpenGLShader> shaderWithName(const platform::gl::Context& context, const std::string& name);
// Forgets the program (an empty or unknown name: nothing).
void disposeShaderWithName(platform::gl::Context& context, const std::string& name);
// Makes that program current; false, leaving the current program as it was, when there is none.
bool beginUsingShaderWithName(const platform::gl::Context& context, const std::string& name);
// Makes no program current.
void endUsingShader(const platform::gl::Context& context);

// The registry itself, nullptr before the first program.
std::shared_ptr<PVShadersDictionary> shadersDictionary(const platform::gl::Context& context);
void setShadersDictionary(platform::gl::Context& context, std::shared_ptr<PVShadersDictionary> dictionary);
