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

/// An output whose module could not be loaded: it never opens, and says why. Of either kind; it
/// is taken for a pulling one.
class MissingOutput final : public PullingOutput
{
public:
    explicit MissingOutput(std::string why) : m_why(std::move(why)) {}
    bool open(PullSource& /*source*/, StreamLossListener& /*loss*/, std::string& why) override
    {
        why = m_why;
        return false;
    }
    [[nodiscard]] double rate() const override { return 0.0; }
    bool start() override { return false; }
    void pause() override {}
    [[nodiscard]] bool lost() const override { return true; }
    void close() override {}

private:
    std::string m_why;
};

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
    return [module, name = std::move(name), absent]() -> std::unique_ptr<AudioOutput> {
        if (absent != nullptr) {
            std::string why = absent();
            if (!why.empty()) {
                return std::make_unique<MissingOutput>(std::move(why));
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
            return std::make_unique<MissingOutput>(module->why);
        }
        return std::unique_ptr<AudioOutput>(module->make());
    };
}

} // namespace metronome::sound
