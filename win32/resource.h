// Resource numbers of the Windows dialog, for the resource script (which takes plain #defines
// only). The control numbers are those of ui/controls.h; fwupdate_dialog.cpp checks that
// both agree at compile time.
#pragma once

#define IDD_FWUPDATE_DIALOG 102
#define IDI_APP_ICON 157
#define IDB_LOGO 162

#define IDC_OPEN 1000
#define IDC_FILE_NAME 1001
#define IDC_START 1002
#define IDC_PROGRESS 1003
#define IDC_DEVICE_MAIN 1006
#define IDC_DEVICE_GPS 1007
#define IDC_FILE_MAIN 1009
#define IDC_DEVICE_SUB 1011
#define IDC_DEVICE_MODEL 1012
#define IDC_FILE_GROUP 1014
#define IDC_DEVICE_GROUP 1015
#define IDC_FILE_MODEL 1016
#define IDC_FILE_GPS 1019
#define IDC_FILE_SUB 1020
#define IDC_RUN_GROUP 1021
#define IDC_STATUS_GROUP 1022
#define IDC_DEVICE_STATUS 1023
#define IDC_DEVICE_MODEL_CAPTION 1024
#define IDC_DEVICE_VERSION_CAPTION 1025
#define IDC_DEVICE_MAIN_CAPTION 1026
#define IDC_DEVICE_SUB_CAPTION 1027
#define IDC_FILE_MODEL_CAPTION 1028
#define IDC_FILE_VERSION_CAPTION 1029
#define IDC_DEVICE_GPS_CAPTION 1030
#define IDC_FILE_MAIN_CAPTION 1031
#define IDC_FILE_SUB_CAPTION 1032
#define IDC_FILE_GPS_CAPTION 1033
#define IDC_OVERWRITE 1034
#define IDC_LOGO 1038
#define IDC_STATUS_LINE -1
