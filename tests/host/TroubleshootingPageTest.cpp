// The popover's warning rows open the troubleshooting page at a section: the page must be found
// and must still have a heading that gives that section its anchor.
#include "HostShell.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

namespace tovari {
namespace {

// A heading's anchor as Markdown viewers make it: lower case, spaces to hyphens, no punctuation.
QString anchorOf(QString heading)
{
    return heading.toLower().remove(QRegularExpression(QStringLiteral("[^a-z0-9 -]"))).replace(QLatin1Char(' '),
                                                                                                  QLatin1Char('-'));
}

TEST(TroubleshootingPage, EachWarningRowOpensAnExistingSection)
{
    for (const QString& section : {QStringLiteral("screen-capture"), QStringLiteral("input-control")}) {
        SCOPED_TRACE(section.toStdString());
        const QUrl page = troubleshootingPage(section);
        ASSERT_TRUE(page.isLocalFile()) << page.toString().toStdString();
        EXPECT_EQ(page.fragment(), section);
        QFile file(page.toLocalFile());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << page.toLocalFile().toStdString();
        QStringList anchors;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("## ")))
                anchors << anchorOf(line.mid(3).trimmed());
        EXPECT_TRUE(anchors.contains(section)) << anchors.join(QLatin1Char(' ')).toStdString();
    }
}

}  // namespace
}  // namespace tovari
