// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef RAWPORTALCLIENT_H
#define RAWPORTALCLIENT_H

#include <QtCore/QObject>
#include <QtCore/QUrl>
#include <QtCore/QVariantMap>

// The least a careful client of the file chooser has to do with QtDBus: listen for Response
// from the portal's owner on the path the portal will use, call OpenFile, wait for Response,
// stop listening. What the plugin does on top of this is its own cost.
class RawPortalClient : public QObject
{
    Q_OBJECT

public:
    // What a client may add to the least exchange, to show what each step costs.
    enum Extra {
        NoExtra = 0,
        WaitForReply = 1, // read the reply to the call (an error would otherwise go unseen)
        WatchOwner = 2, // listen for the portal leaving the bus while waiting
        // ... with the match rule the bus layer already holds for the portal's name (path
        // left empty), so the bus daemon is not asked for one more
        WatchOwnerSharedRule = 4,
    };
    Q_DECLARE_FLAGS(Extras, Extra)

    explicit RawPortalClient(Extras extras = NoExtra, QObject *parent = nullptr);

    // One exchange; returns the files chosen (empty when the portal did not answer 0).
    QList<QUrl> openFile();

private Q_SLOTS:
    void handleResponse(uint response, const QVariantMap &results);
    void handleOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

Q_SIGNALS:
    void responded();

private:
    Extras m_extras;
    quint64 m_serial = 0;
    bool m_replied = false;
    bool m_responded = false;
    uint m_response = 2;
    QVariantMap m_results;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(RawPortalClient::Extras)

#endif // RAWPORTALCLIENT_H
