'''A udisks daemon with no drives, for tests that add and mount their own.'''

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2'
MAIN_IFACE = 'org.freedesktop.UDisks2.Manager'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True


def load(mock, _parameters):
    mock.AddProperties(MAIN_IFACE, {'Version': '2.9.4'})
