"""The module's version is the project's one, from ../VERSION: the package
takes it, and the build writes it into varnlink/_version.py from the same
template CMake fills for the system package."""
import os

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(HERE, "..", "VERSION"), encoding="ascii") as file:
        return file.readline().strip()


class BuildWithVersion(build_py):
    def run(self):
        super().run()
        with open(os.path.join(HERE, "varnlink_version.py.in"), encoding="ascii") as file:
            text = file.read().replace("@PROJECT_VERSION@", project_version())
        with open(os.path.join(self.build_lib, "varnlink", "_version.py"), "w", encoding="ascii") as file:
            file.write(text)


setup(version=project_version(), cmdclass={"build_py": BuildWithVersion})
