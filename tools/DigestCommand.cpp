// corvane digest NAME: the 64 hex digits of the digest of NAME exactly as
// written (the digest folds ASCII case, so /A and /a agree).
#include <iostream>

#include "Commands.h"
#include "Digest.h"
#include "RegistryValues.h"

namespace corvane_tool {

int runDigest(const ToolArguments& arguments) {
    const std::u16string name = argumentUnits(arguments.name, "name", true);
    zemlo::dovel::WStr text;
    zemlo::corvane::Digest(toWStr(name)).getString(text);
    std::cout << zemlo::dovel::AStr(text).c_str() << '\n';
    return 0;
}

}  // namespace corvane_tool
