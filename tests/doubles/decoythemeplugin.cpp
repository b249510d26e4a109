// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include <QtCore/QVariant>
#include <qpa/qplatformtheme.h>
#include <qpa/qplatformthemeplugin.h>

#include <cstdio>

// A theme plugin that answers to the same keys as ours, in a library of the same file name,
// built against the same Qt: what a runtime or a distribution may already hold. It does nothing
// but make itself known, so that a test can tell that Qt took ours and never this one.
namespace {

class DecoyTheme : public QPlatformTheme
{
public:
    QVariant themeHint(ThemeHint hint) const override
    {
        // A style no Qt has: should it ever be picked, the application shows it.
        if (hint == StyleNames)
            return QStringList { QStringLiteral("qxdgdesktopportal-decoy") };
        return QPlatformTheme::themeHint(hint);
    }

    QString standardButtonText(int button) const override
    {
        Q_UNUSED(button)
        return QStringLiteral("qxdgdesktopportal-decoy");
    }
};

} // namespace

class DecoyThemePlugin : public QPlatformThemePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QPlatformThemeFactoryInterface_iid FILE "xdgdesktopportal.json")

public:
    QPlatformTheme *create(const QString &key, const QStringList &paramList) override
    {
        Q_UNUSED(paramList)
        std::fprintf(stderr, "qxdgdesktopportal-decoy: theme made for the key %s\n",
            key.toLocal8Bit().constData());
        return new DecoyTheme;
    }
};

#include "decoythemeplugin.moc"
