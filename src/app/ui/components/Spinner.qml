import QtQuick
import QtQuick.Shapes

// A spinning arc, one turn per 900 ms.
Item {
    id: spinner
    property color color: "#3B82F6"
    property real lineWidth: 2
    property bool running: visible
    implicitWidth: 16
    implicitHeight: 16
    Shape {
        anchors.fill: parent
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: spinner.running
        }
        ShapePath {
            strokeColor: spinner.color
            strokeWidth: spinner.lineWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: spinner.width / 2
                centerY: spinner.height / 2
                radiusX: spinner.width / 2 - spinner.lineWidth
                radiusY: spinner.height / 2 - spinner.lineWidth
                startAngle: 0
                sweepAngle: 270
            }
        }
    }
}
