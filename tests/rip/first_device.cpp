/*
 * Opens the first entry of the CD-access library's device list by its ha, tgt and lun; 0 when
 * empty.
 */
#include "first_device.h"

HCDROM openFirstListedDevice() {
    CDLIST list{};
    GetCDList(&list);
    if (list.num == 0) {
        return 0;
    }
    GETCDHAND request{};
    request.size = sizeof request;
    request.ver = 1;
    request.ha = list.cd[0].ha;
    request.tgt = list.cd[0].tgt;
    request.lun = list.cd[0].lun;
    return GetCDHandle(&request);
}
