// SPDX-License-Identifier: MIT
#include "dmm.h"

#include "linkpicker.h"

Dmm::Dmm(Linkpicker* link_, QObject* parent) : QObject(parent), link(link_)
{
    if (!link)
        return; // a driver without a link never opens; its receive path still works
    connect(link, &Linkpicker::opened, this, &Dmm::opened);
    connect(link, &Linkpicker::closed, this, &Dmm::closed);
    // Through the virtual slot, so the derived driver's version runs.
    connect(link, &Linkpicker::readyRead, this, &Dmm::slotSerialDeviceRead);
}

Dmm::~Dmm()
{
    if (link && link->isActived())
        link->close();
}

bool Dmm::open()
{
    if (!link || link->isActived())
        return false;
    return link->open();
}

void Dmm::close()
{
    if (link && link->isActived())
        link->close();
}

bool Dmm::isOpen() const
{
    return link && link->isActived();
}
