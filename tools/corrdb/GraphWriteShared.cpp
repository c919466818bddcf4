/*
 * Holds the output checks and the JSON list framing that the export writers share. JsonList writes
 * one top-level member and passes its callback an entry function. That function checks the stream
 * before each entry, so a failed output throws mid-walk.
 */
#include "GraphWriteShared.h"

#include <ostream>

#include "Cli.h"
#include "Qmx_CorrImplicitRelationship.h"

namespace corrdb {

void CheckOutput(std::ostream& out) {
    if (!out) throw Failure("cannot write to standard output");
}

void Finish(std::ostream& out) {
    out.flush();
    CheckOutput(out);
}

void JsonList(std::ostream& out, const char* name, const char* brackets, bool last,
              const std::function<void(const JsonEntry&)>& entries) {
    // `brackets` must hold two characters: brackets[0] opens the list and brackets[1] closes it.
    out << "  \"" << name << "\": " << brackets[0];
    bool any = false;
    entries([&](const std::string& entry) {
        CheckOutput(out);
        out << (any ? ",\n    " : "\n    ") << entry;
        any = true;
    });
    // A list with no entries closes on its own line, as in `"name": {}`.
    out << (any ? "\n  " : "") << brackets[1] << (last ? "\n" : ",\n");
}

const char* DirectionWord(unsigned direction) {
    switch (direction) {
        case Qmx_CorrImplicitRelationship::DIR_SRC_TO_DST:
            return "forward";
        case Qmx_CorrImplicitRelationship::DIR_DST_TO_SRC:
            return "backward";
        default:
            // Any other stored value is followed both ways, as the library does.
            return "both";
    }
}

}  // namespace corrdb
