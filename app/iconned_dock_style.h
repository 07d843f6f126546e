// SPDX-License-Identifier: MIT
// Dock title style that draws an icon in front of the title text.
#pragma once

#include <QIcon>
#include <QProxyStyle>

class iconned_dock_style : public QProxyStyle
{
    Q_OBJECT
public:
    iconned_dock_style(const QIcon& icon, QStyle* base);

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;

private:
    QIcon m_icon;
};
