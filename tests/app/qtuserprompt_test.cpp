/*
 * Answers the real QInputDialog behind QtUserPrompt::InputBox through a callback armed beforehand:
 * accepting returns the typed text, cancelling returns the default even though other text was
 * typed.
 */
#include <gtest/gtest.h>

#include <QInputDialog>

#include "modal.h"
#include "qtuserprompt.h"

TEST(QtUserPrompt, InputBoxGivesTheEditedTextOrOnCancelTheDefault) {
    QtUserPrompt prompt;
    for (bool accept : {true, false}) {
        WhenModal([accept](QWidget* dialog) {
            auto* box = qobject_cast<QInputDialog*>(dialog);
            ASSERT_NE(box, nullptr);
            box->setTextValue("typed");
            accept ? box->accept() : box->reject();
        });
        EXPECT_EQ(prompt.InputBox("caption", "prompt", "default"), accept ? "typed" : "default");
    }
}
