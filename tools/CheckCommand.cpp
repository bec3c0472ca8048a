// corvane check: verifies the store folder's files directly (see
// StoreCheck.h); exit 0 when sound, 1 at the first damage.
#include <iostream>

#include "Commands.h"
#include "RegistryValues.h"
#include "StoreCheck.h"
#include "BucketManager.h"
#include "zemlo/dovel/osdep/path.h"

namespace corvane_tool {

int runCheck(const ToolArguments& arguments) {
    std::string folder = arguments.store;
    if (folder.empty()) {
        // The default store folder, as the manager derives it, without
        // creating it.
        const std::u16string units =
            fromWStr(zemlo::dovel::osdep::temporaryFolder() + zemlo::dovel::WStr(zemlo::corvane::wgStoreLocation));
        for (char16_t unit : units) folder += static_cast<char>(unit);
    }
    StoreCheck::run(folder, std::cout);
    return 0;
}

}  // namespace corvane_tool
