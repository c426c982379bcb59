import QtQuick
import Miraxo.Ui

// A wrapping row of chips from the backend's [{value, label, selected}].
Flow {
    id: row
    property var chips: []
    signal chosen(int value)
    spacing: 6
    Repeater {
        model: row.chips
        LogChip {
            required property var modelData
            objectName: "chip_" + modelData.value
            text: modelData.label
            selected: modelData.selected
            onClicked: row.chosen(modelData.value)
        }
    }
}
