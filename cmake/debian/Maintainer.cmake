# SPDX-License-Identifier: MIT
# Who the Debian packages name as their Maintainer (and in their changelog),
# the program's and the libraries' alike. The default is the project's own
# name at a host that cannot exist (.invalid): no one answers it, and it does
# not pass for anyone's real address. A packager who builds packages for
# others to install sets their own:
#
#   cmake ... -DSIMPLE_DEB_MAINTAINER="Jane Packager <jane@example.net>"
# (SIMPLE_DEB_MAINTAINER is set, with that default, among the other options
# of the top-level CMakeLists.txt.)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SIMPLE_DEB_MAINTAINER}")
