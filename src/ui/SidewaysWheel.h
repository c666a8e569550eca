#pragma once
// Lets a row that only scrolls sideways follow an ordinary (vertical) mouse wheel too.
class QAbstractScrollArea;

// Marks the area with the property "wheelScrollsSideways".
void scrollSidewaysByWheel(QAbstractScrollArea* area);
