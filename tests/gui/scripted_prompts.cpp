/*
 * Each dialog method builds a Call and passes it to Take, which logs it and checks it against the
 * front expectation; the method then turns the match into its answer. With no match, or no
 * expectation left, Question answers false and both file dialogs return no path, as if cancelled.
 */
#include "scripted_prompts.h"

namespace {

// Names the kinds in problem texts; "?" is reached only by a value outside the enum.
const char* KindName(ScriptedPrompts::Kind kind) {
    switch (kind) {
        case ScriptedPrompts::Kind::Question:
            return "question";
        case ScriptedPrompts::Kind::Message:
            return "message";
        case ScriptedPrompts::Kind::OpenFile:
            return "open dialog";
        case ScriptedPrompts::Kind::SaveFile:
            return "save dialog";
    }
    return "?";
}

}  // namespace

std::optional<ScriptedPrompts::Expected> ScriptedPrompts::Take(const Call& call) {
    calls_.append(call);
    // File dialogs carry no text, so their filter names the call instead.
    const QString what =
        QStringLiteral("%1 \"%2\"")
            .arg(QLatin1String(KindName(call.kind)), call.text.isEmpty() ? call.filter : call.text);
    if (expected_.isEmpty()) {
        problems_.append(QStringLiteral("unexpected ") + what);
        return std::nullopt;
    }
    // A mismatched expectation stays queued, so the calls after this one are still compared
    // against it.
    if (expected_.constFirst().kind != call.kind) {
        problems_.append(QStringLiteral("expected a %1, got the %2")
                             .arg(QLatin1String(KindName(expected_.constFirst().kind)), what));
        return std::nullopt;
    }
    return expected_.takeFirst();
}

bool ScriptedPrompts::Question(const QString& caption, const QString& text, Buttons buttons) {
    Call call{Kind::Question, caption, text, buttons, Icon::Question, {}, {}, {}};
    const auto expected = Take(call);
    return expected && expected->answer;
}

void ScriptedPrompts::Message(const QString& caption, const QString& text, Icon icon) {
    // A message takes no buttons, so its logged Call holds the default YesNo.
    Call call{Kind::Message, caption, text, Buttons::YesNo, icon, {}, {}, {}};
    Take(call);
}

std::optional<QString> ScriptedPrompts::OpenFileName(const QString& filter) {
    Call call{Kind::OpenFile, {}, {}, Buttons::YesNo, Icon::None, filter, {}, {}};
    const auto expected = Take(call);
    return expected ? expected->path : std::nullopt;
}

std::optional<QString> ScriptedPrompts::SaveFileName(const QString& filter, const QString& proposed,
                                                     const QString& defaultSuffix) {
    Call call{Kind::SaveFile, {}, {}, Buttons::YesNo, Icon::None, filter, proposed, defaultSuffix};
    const auto expected = Take(call);
    return expected ? expected->path : std::nullopt;
}
