/*
 * Supplies the single shared, do-nothing haptic performer.
 */
#include "ui/Haptics.h"

namespace Haptics {

HapticFeedback& defaultPerformer()
{
    static NoHapticFeedback performer;
    return performer;
}

} // namespace Haptics
