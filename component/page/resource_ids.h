// Identifiers of the preferences dialog and its controls, shared by the dialog resource and
// the page code. Plain macros only: the resource compiler reads this file too.
#ifndef TESSIVANE_PAGE_RESOURCE_IDS_H
#define TESSIVANE_PAGE_RESOURCE_IDS_H

// The dialog template of the preferences page.
#define PAGE_DIALOG 102

// Edit boxes, each bound to one integer setting.
#define NTAP_LOW_BOX 1001
#define CROSS_LOW_BOX 1002
#define DELAY_LOW_BOX 1008
#define DELAY_HIGH_BOX 1009
#define DELAY_MID_BOX 1015
#define NTAP_MID_BOX 1016
#define NTAP_HIGH_BOX 1017
#define CROSS_MID_L_BOX 1018
#define CROSS_MID_H_BOX 1019
#define CROSS_HIGH_BOX 1020

// Level sliders (vertical trackbars, positions 0 to 40 from the top).
#define LEVEL_LOW_SLIDER 1003
#define LEVEL_HIGH_SLIDER 1004
#define LEVEL_MID_SLIDER 1012

// Value labels: decibels above each slider, millimetres beside each delay box.
#define LEVEL_LOW_LABEL 1005
#define LEVEL_HIGH_LABEL 1006
#define DELAY_HIGH_LABEL 1010
#define DELAY_LOW_LABEL 1011
#define LEVEL_MID_LABEL 1013
#define DELAY_MID_LABEL 1014

// The "adjust Coefficient " check box, bound to AdjustC.
#define ADJUST_C_CHECK 1021

// Controls the code never addresses.
#define UNADDRESSED_CONTROL -1

#endif
