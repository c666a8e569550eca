#pragma once
// How long a test waits for what it expects to happen: a page loaded, a process answering, a
// window manager done starting. Most of the time ctest gives one case, so a loaded machine only
// makes a test slower; what never happens still fails with the test's own message before ctest
// ends the case.
namespace testsupport {

inline constexpr int patienceMs = 100'000;

} // namespace testsupport
