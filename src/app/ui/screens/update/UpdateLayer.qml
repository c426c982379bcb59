import QtQuick
import Miraxo.Ui

// The in-app update over the main page: the prompt the page state asks for,
// the download dialog, and the alert when the hand-over cannot start.
Item {
    id: layer
    property var page
    property var ui
    property alias flow: flow

    UpdateFlow {
        id: flow
        objectName: "updateFlow"
        page: layer.page
        prompt: layer.ui && layer.ui.updatePrompt ? layer.ui.updatePrompt : ({})
        onPromptClosed: if (layer.ui) layer.ui.clearUpdatePrompt()
    }
    UpdatePrompt {
        flow: flow
    }
    UpdateDialog {
        flow: flow
    }
    UpdateStartFailedAlert {
        flow: flow
    }
}
