' The transform from a late-binding script: created by its class identifier
' (it has no ProgID), its settings reached through IDispatch by name.
Set stabilizer = GetObject("new:{A0A75723-3FDC-49C4-96A9-02213096775B}")
stabilizer.PathSmoothingLevel = 16          ' frames
stabilizer.GlobalEstimationCoefficients = 1 ' translation and rotation
stabilizer.BkFillColor = &H808080&          ' grey border
stabilizer.MotionModel = 2                  ' similarity (IQMFVStabilize3): reads 1 as the coefficients
WScript.Echo "PathSmoothingLevel=" & stabilizer.PathSmoothingLevel & " Enabled=" & stabilizer.Enabled & _
    " MotionModel=" & stabilizer.MotionModel & " GlobalEstimationCoefficients=" & stabilizer.GlobalEstimationCoefficients
