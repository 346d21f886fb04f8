import { mount } from "../mount";
import { ComingPage } from "../pages/coming/coming_page";

mount(<ComingPage title="Storage" description="Storage pools and volumes" />);
