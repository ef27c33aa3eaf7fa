// USB host access: not built yet.
#pragma once
