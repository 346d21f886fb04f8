import { mount } from "../mount";
import { ComingPage } from "../pages/coming/coming_page";

mount(<ComingPage title="Virtual Machines" description="All virtual machines on this host" />);
