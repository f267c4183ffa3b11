/*
 * Runs the shared start-up steps in this order: library folder, number format, the instance key,
 * then CPU sampling if asked.
 */
#include "common/CommonInit.h"

#include "common/CpuUsageSampler.h"
#include "common/InstanceKey.h"
#include "common/LibAVPath.h"
#include "common/NumberText.h"

namespace tv {

void InitCommonHelpers(std::string_view instanceName, bool withCpuSampler)
{
    SetLibAVPath(GetLibAVPath());
    SetFixedNumberFormat();
    OpenInstanceKey(instanceName);
    if (withCpuSampler)
        InitCpuUsage();
}

} // namespace tv
