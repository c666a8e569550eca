#pragma once

#include <QString>

// The locale's short time format, never with seconds (the short form of some locales, the C
// locale among them, has them).
QString shortTimeFormat();
