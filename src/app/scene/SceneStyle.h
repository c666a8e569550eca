#pragma once
// Sizes shared by the scene's simple screens.
#include "ui/ButtonStyles.h"

// Outline buttons draw no padding of their own.
inline StyledButton* padded(StyledButton* button)
{
    button->setContentsMargins(16, 8, 16, 8);
    return button;
}
