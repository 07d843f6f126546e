// SPDX-License-Identifier: MIT
#include "iconned_dock_style.h"

#include <QPainter>
#include <QStyleOptionDockWidget>

iconned_dock_style::iconned_dock_style(const QIcon& icon, QStyle* base) : QProxyStyle(base), m_icon(icon)
{
}

void iconned_dock_style::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                     const QWidget* widget) const
{
    if (element == QStyle::CE_DockWidgetTitle) {
        const int size = pixelMetric(QStyle::PM_ToolBarIconSize) - 2;
        painter->drawPixmap(0, 0, m_icon.pixmap(size, size, QIcon::Normal, QIcon::Off));
        // The caller's option is const: shift a copy so the title text starts after the icon.
        if (const auto* dock = qstyleoption_cast<const QStyleOptionDockWidget*>(option)) {
            QStyleOptionDockWidget shifted(*dock);
            shifted.rect.setLeft(shifted.rect.left() + size);
            QProxyStyle::drawControl(element, &shifted, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}
