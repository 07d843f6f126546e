// The output actions of the main window: export, print, chart images, the manual.
#include "widget.h"

void Widget::on_actionManual_triggered()
{
}

void Widget::on_actionExport_triggered()
{
}

void Widget::on_actionPrint_triggered()
{
}

void Widget::on_actionSaveImage_triggered()
{
}

bool Widget::exportToExcel(const QString& fileName)
{
    Q_UNUSED(fileName);
    return false;
}
