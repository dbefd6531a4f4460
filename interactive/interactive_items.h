// The interactive plug-in's tree items: the "Interactive" folder of a board, the per-axis
// item and the two-axis vector-space item.
#pragma once

#include "motion_item.h"

class CMainInteractive : public CMotionItemUI {};
class CPerAxisInteractive : public CMotionItemUI {};
class C2DInteractive : public CMotionItemUI {};
