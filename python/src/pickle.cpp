// SPDX-License-Identifier: Apache-2.0
// The parts of pickling that are the same for every block.
#include "pickle.hpp"

#include <cstdio>
#include <string>

namespace zelvo::python {

void RaiseRetainStatus(const char* what, ZelvoDINT status) {
    const ZelvoStatusText* text = ZelvoStatusLookup(status);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
    Raise(PyExc_ValueError,
          std::string("the block's ") + what + " was refused: " + code +
              (text != nullptr ? std::string(" ") + text->Name + " (" + text->Meaning + ")"
                               : std::string()));
}

} // namespace zelvo::python
