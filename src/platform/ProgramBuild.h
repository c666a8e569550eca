#pragma once
// What names the build of the running program, so that the bare offsets of its calls in a stack
// it wrote can be read later against that build's own symbols.

namespace ProgramBuild {

// The GNU build id of the program's executable in hexadecimal, read from its note as it is loaded;
// empty where the linker gave it none. Read once; after that the text stays where it is and
// nothing is allocated.
const char* id();

} // namespace ProgramBuild
