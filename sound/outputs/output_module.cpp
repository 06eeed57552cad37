#include "output_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <string>
#include <utility>

namespace metronome::sound {

namespace {

#define METRONOME_STRINGIFY2(x) #x
#define METRONOME_STRINGIFY(x) METRONOME_STRINGIFY2(x)

/// The program's module folder: METRONOME_OUTPUT_MODULES, relative to the folder the executable
/// is in, the same in the build tree and where it is installed.
std::string moduleFolder()
{
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return {};
    }
    std::string path(self, std::size_t(length));
    path.erase(path.rfind('/') + 1);
    return path + METRONOME_OUTPUT_MODULES;
}

struct Module
{
    std::once_flag loaded;
    MakeOutputFunction make = nullptr;
    std::string why;
};

} // namespace

OutputFactory outputModule(std::string name, ServerAbsent absent)
{
    auto module = std::make_shared<Module>();
    return [module, name = std::move(name), absent]() -> MadeOutput {
        if (absent != nullptr) {
            std::string why = absent();
            if (!why.empty()) {
                return MadeOutput::none(std::move(why));
            }
        }
        std::call_once(module->loaded, [&] {
            const std::string file = moduleFolder() + "/libmetronome-output-" + name + ".so";
            // Kept loaded for the program's life: an output may be opened again and again.
            void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) {
                module->why = "no " + name + " output (" + ::dlerror() + ")";
                return;
            }
            module->make = reinterpret_cast<MakeOutputFunction>(
                ::dlsym(handle, METRONOME_STRINGIFY(METRONOME_OUTPUT_MODULE_ENTRY)));
            if (module->make == nullptr) {
                module->why = "no " + name + " output (" + file + " has no entry point)";
            }
        });
        if (module->make == nullptr) {
            return MadeOutput::none(module->why);
        }
        return std::unique_ptr<AudioOutput>(module->make());
    };
}

} // namespace metronome::sound
