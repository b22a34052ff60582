/*
 * Emits titleColorChanged only when the title brush was not already this solid colour.
 */
#include "ChartValueAxis.h"

void ChartValueAxis::setTitleColor(const QColor &color)
{
    if (titleBrush().style() == Qt::SolidPattern && titleBrush().color() == color)
        return;
    setTitleBrush(color);
    emit titleColorChanged();
}
