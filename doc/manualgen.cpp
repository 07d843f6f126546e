// SPDX-License-Identifier: MIT
// Renders the HTML manual onto A4 pages of a PDF: manualgen SOURCE.html TARGET.pdf
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>
#include <QUrl>
#include <cstdio>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: manualgen SOURCE.html TARGET.pdf\n");
        return 2;
    }
    QFile source(QString::fromLocal8Bit(argv[1]));
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "manualgen: cannot read %s\n", argv[1]);
        return 1;
    }

    QTextDocument document;
    // Pictures in the manual are named relative to the HTML file. Printing lays out a copy of the
    // document that loads its pictures anew and keeps the document URL, not the base URL.
    document.setMetaInformation(QTextDocument::DocumentUrl,
                                QUrl::fromLocalFile(QFileInfo(source).absoluteFilePath()).toString());
    document.setHtml(QString::fromUtf8(source.readAll()));

    QPdfWriter writer(QString::fromLocal8Bit(argv[2]));
    writer.setTitle(QStringLiteral("Software User Manual"));
    writer.setCreator(QStringLiteral("meterview"));
    writer.setResolution(300);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(20, 18, 20, 18), QPageLayout::Millimeter));
    document.print(&writer);
    return 0;
}
