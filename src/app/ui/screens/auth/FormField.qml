import QtQuick
import QtQuick.Controls
import Miraxo.Ui

// A labelled single-line text field; `secret` masks the text with "•".
TextField {
    id: field
    property bool secret: false
    implicitHeight: 42
    leftPadding: 14
    rightPadding: 14
    font.pixelSize: 14
    color: Theme.text
    placeholderTextColor: Theme.textFaint
    selectByMouse: true
    echoMode: secret ? TextInput.Password : TextInput.Normal
    passwordCharacter: "•"
    background: Rectangle {
        radius: 12
        color: field.activeFocus ? "white" : "#F7FAFE"
        border.width: field.activeFocus ? 1.5 : 1
        border.color: field.activeFocus ? Theme.primary : Theme.borderAccent
    }
}
