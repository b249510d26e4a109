// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "demooptions.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>

// Turns the demo's command line into the fields of DemoOptions and refuses combinations that the
// demo could not carry out. parse() declares the options, lets QCommandLineParser split the
// arguments, translates the action words, copies the values into the fields and then checks them
// against each other. Its result is an error text, empty on success; a request for help counts as
// success and is reported in helpRequested. actionName() holds the one list of action words, and
// actionNamed() searches it in the other direction.
QString DemoOptions::actionName(Action action)
{
    switch (action) {
    case Open:
        return QStringLiteral("open");
    case OpenMany:
        return QStringLiteral("open-many");
    case Save:
        return QStringLiteral("save");
    case Folder:
        return QStringLiteral("folder");
    // The window without an action has no word on the command line, so it gives the empty string.
    case Interactive:
        break;
    }
    return QString();
}

// The list has to start with the program's name, which the parser skips. Call it once on a fresh
// object: thenActions is appended to, and fields set before an error is found keep their values.
QString DemoOptions::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Opens file dialogs the way an ordinary Qt application does. Without an action it shows a "
        "window with a button for each kind of dialog; with one it opens that dialog at once, "
        "prints each chosen path on a line of its own and exits with 0 (accepted), 1 "
        "(rejected), 2 (bad command line, or no display to connect to) or 3 (accepted without a "
        "file)."));
    // Kept so that isSet() can ask for it below; the parser does not act on it by itself when
    // parse() is used.
    const QCommandLineOption helpOption = parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("action"),
        QStringLiteral("open, open-many, save or folder"), QStringLiteral("[action]"));
    // Not --title or --name: the xcb platform takes those (with one dash or two) for itself.
    const QCommandLineOption titleOption(
        QStringLiteral("dialog-title"), QStringLiteral("Dialog title."), QStringLiteral("text"));
    const QCommandLineOption nameOption(QStringLiteral("file-name"),
        QStringLiteral("File name the save dialog suggests."), QStringLiteral("file"));
    const QCommandLineOption dirOption(QStringLiteral("dir"),
        QStringLiteral("Folder the dialog starts in."), QStringLiteral("folder"));
    const QCommandLineOption acceptOption(QStringLiteral("accept-label"),
        QStringLiteral("Text of the accept button."), QStringLiteral("text"));
    const QCommandLineOption filterOption(QStringLiteral("filter"),
        QStringLiteral("Name filter such as \"Text (*.txt)\"; may be repeated."),
        QStringLiteral("filter"));
    const QCommandLineOption mimeOption(QStringLiteral("mime"),
        QStringLiteral("MIME type filter such as text/plain; may be repeated."),
        QStringLiteral("type"));
    const QCommandLineOption suffixOption(QStringLiteral("default-suffix"),
        QStringLiteral("Suffix the dialog adds to a file name without one."),
        QStringLiteral("suffix"));
    const QCommandLineOption selectFilterOption(QStringLiteral("select-filter"),
        QStringLiteral("Filter the dialog starts on: one of the --filter values, or of the --mime "
                       "values when those are given."),
        QStringLiteral("filter"));
    const QCommandLineOption printFilterOption(QStringLiteral("print-selected-filter"),
        QStringLiteral("After each showing, print \"filter: \" and the dialog's selected name "
                       "filter (with MIME filters also \"mime: \" and the selected type) on "
                       "standard error."));
    // An option with a value name, the last argument here, takes a value; those without one are
    // plain switches read with isSet().
    const QCommandLineOption thenOption(QStringLiteral("then"),
        QStringLiteral("Once the dialog has ended, show the same dialog object again for this "
                       "action (open, open-many, save or folder); may be repeated. Prints the "
                       "paths of every showing; the exit status is that of the last."),
        QStringLiteral("action"));
    const QCommandLineOption destroyOption(QStringLiteral("destroy-on-usr1"),
        QStringLiteral("When SIGUSR1 arrives, destroy the open dialog (the portal is asked to "
                       "close its own) and exit with 1. Needs --non-blocking."));
    const QCommandLineOption destroyAtOnceOption(QStringLiteral("destroy-at-once"),
        QStringLiteral("Destroy the dialog right after it was opened, then stay on the bus until "
                       "SIGUSR1 arrives and exit with 1 (leaving the bus would close the "
                       "portal's dialog by itself). Needs --non-blocking."));
    const QCommandLineOption rejectOption(QStringLiteral("reject-on-usr1"),
        QStringLiteral("When SIGUSR1 arrives, end the open dialog with reject(), as an "
                       "application's timer or signal does; print \"exec: returned\" on standard "
                       "error once its exec() has returned, then stay on the bus until SIGUSR1 "
                       "arrives again and exit with 1."));
    const QCommandLineOption nonBlockingOption(QStringLiteral("non-blocking"),
        QStringLiteral("Open the dialog with open() instead of running it with exec()."));
    const QCommandLineOption themeOption(QStringLiteral("print-theme-plugin"),
        QStringLiteral("Before exiting, print each platform-theme library in the process "
                       "on standard error."));
    const QCommandLineOption windowOption(QStringLiteral("print-window-id"),
        QStringLiteral("Print the main window's native id on standard error once it is shown."));
    const QCommandLineOption hideOption(QStringLiteral("hide-on-usr1"),
        QStringLiteral("When SIGUSR1 arrives, hide the main window while its dialog stays open."));
    const QCommandLineOption noParentOption(QStringLiteral("no-parent"),
        QStringLiteral("Open the dialog without a parent window, so the chooser belongs to "
                       "no window."));
    parser.addOptions({ titleOption, nameOption, dirOption, acceptOption, filterOption, mimeOption,
        suffixOption, selectFilterOption, printFilterOption, thenOption, destroyOption,
        destroyAtOnceOption, rejectOption, nonBlockingOption, themeOption, windowOption, hideOption,
        noParentOption });

    // parse() and not process(), which would print a message and end the program by itself. An
    // unknown option or a missing value is caught here, and wins over --help on the same line.
    if (!parser.parse(arguments))
        return parser.errorText();
    // Help comes before the checks, so --help with a wrong action still shows the help. The other
    // fields keep their defaults then.
    if (parser.isSet(helpOption)) {
        helpRequested = true;
        helpText = parser.helpText();
        return QString();
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1)
        return QStringLiteral("only one action may be given");
    if (!positional.isEmpty()) {
        action = actionNamed(positional.first());
        // Interactive doubles as the sign for an unknown word. No word stands for it, so asking
        // for it by name is an error too; the window is had by giving no action.
        if (action == Interactive)
            return QStringLiteral("unknown action '%1'").arg(positional.first());
    }
    // In the order given: "open --then save --then folder" leaves Open in action and { Save,
    // Folder } in thenActions.
    const QStringList thenWords = parser.values(thenOption);
    for (const QString &word : thenWords) {
        const Action then = actionNamed(word);
        if (then == Interactive)
            return QStringLiteral("unknown action '%1'").arg(word);
        thenActions.append(then);
    }
    // The window has no first dialog whose object could be shown again.
    if (!thenActions.isEmpty() && action == Interactive)
        return QStringLiteral("--then follows an action");

    // An option that was not given yields an empty string, so an empty value such as --dir ""
    // counts as not given. When one of these is repeated, the last value is taken.
    title = parser.value(titleOption);
    name = parser.value(nameOption);
    directory = parser.value(dirOption);
    acceptLabel = parser.value(acceptOption);
    // values() keeps every repetition, in order, where value() would keep one.
    nameFilters = parser.values(filterOption);
    mimeTypeFilters = parser.values(mimeOption);
    defaultSuffix = parser.value(suffixOption);
    selectedFilter = parser.value(selectFilterOption);
    printSelectedFilter = parser.isSet(printFilterOption);
    nonBlocking = parser.isSet(nonBlockingOption);
    destroyOnSignal = parser.isSet(destroyOption);
    destroyAtOnce = parser.isSet(destroyAtOnceOption);
    rejectOnSignal = parser.isSet(rejectOption);
    printThemePlugin = parser.isSet(themeOption);
    printWindowId = parser.isSet(windowOption);
    hideOnSignal = parser.isSet(hideOption);
    noParent = parser.isSet(noParentOption);
    // The window passes because it has a save button, and so does a later save: "open --file-name
    // a.txt --then save" is accepted, "open --file-name a.txt" is not.
    if (!name.isEmpty() && action != Save && action != Interactive && !thenActions.contains(Save))
        return QStringLiteral("--file-name is for the save dialog");
    // The signal deletes the dialog. With exec() the demo would still be running inside that
    // dialog and would go on using it afterwards.
    if (destroyOnSignal && (!nonBlocking || action == Interactive))
        return QStringLiteral("--destroy-on-usr1 needs an action and --non-blocking");
    // "Right after it was opened" exists only with open(), which returns at once; exec() returns
    // when the dialog has ended.
    if (destroyAtOnce && (!nonBlocking || action == Interactive || destroyOnSignal))
        return QStringLiteral("--destroy-at-once needs an action and --non-blocking, and not "
                              "--destroy-on-usr1");
    // No --non-blocking needed here: reject() ends a running exec() in the ordinary way, and the
    // dialog object stays alive.
    if (rejectOnSignal && (action == Interactive || destroyOnSignal || destroyAtOnce))
        return QStringLiteral("--reject-on-usr1 needs an action, and neither --destroy-on-usr1 "
                              "nor --destroy-at-once");
    // Each of these checks excludes the options of the checks before it, so at most one of the
    // four is set once all have passed. With --reject-on-usr1 and --hide-on-usr1 together, this is
    // the one that refuses.
    if (hideOnSignal
        && (action == Interactive || destroyOnSignal || destroyAtOnce || rejectOnSignal))
        return QStringLiteral("--hide-on-usr1 needs an action, and no other use of SIGUSR1");
    return QString();
}

// The comparison is exact, so "Save" is unknown, and an empty word is too, as none of the four
// names is empty.
DemoOptions::Action DemoOptions::actionNamed(const QString &word)
{
    // A new action has to be added here as well as in actionName(), or its word will not be
    // recognised.
    for (const Action candidate : { Open, OpenMany, Save, Folder }) {
        if (word == actionName(candidate))
            return candidate;
    }
    return Interactive;
}
